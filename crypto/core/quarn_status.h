/* Status codes of the crypto core's flat C interface. */
#ifndef QUARN_STATUS_H
#define QUARN_STATUS_H

#include <stdint.h>

#define LIBQUARN_OK 0
#define LIBQUARN_ERR_INVALID_KEY (-1)
#define LIBQUARN_ERR_INVALID_NONCE (-2) /* reserved; the core never returns it */
#define LIBQUARN_ERR_INVALID_INPUT (-3)
#define LIBQUARN_ERR_OPERATION_FAILED (-4)
#define LIBQUARN_ERR_DECRYPTION_FAILED (-5)
#define LIBQUARN_ERR_BUFFER_TOO_SMALL (-6)
#define LIBQUARN_ERR_NULL_POINTER (-7)

#endif
