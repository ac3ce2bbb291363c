#pragma once
// The extension's context actions on vault items: share an item, lock the vault, share the
// vault, unmount. The extension carries none of them out itself (the application does, with
// its own dialogs); it hands each to the application as a context-menu notice. Only the
// unmount of a received drive share also removes the extension's own domain.
//
// Action identifiers are recognised by their ending. Requests arrive from the key bridge,
// whose peers are checked; what they carry is still treated as untrusted text: a request
// whose identifiers break the limits below is refused whole, and an item identifier is only
// ever a bound value of a query, never part of SQL or of a path. Stateless.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ob::fileprovider {

enum class FinderAction { share, lockVault, shareVault, unmount };

/// The identifier prefix this extension declares its actions under.
inline constexpr const char* finderActionIdentifierPrefix = "com.ombrix.desktop.fileprovider.action.";

/// The action an identifier names by its ending (".action.share", ".action.lockVault",
/// ".action.shareVault", ".action.unmount"), or nothing.
std::optional<FinderAction> finderActionFor(std::string_view identifier);
/// The action of a short name ("share", "lockVault", "shareVault", "unmount"), or nothing.
std::optional<FinderAction> finderActionNamed(std::string_view name);
/// The short name of an action.
std::string_view finderActionShortName(FinderAction action);
/// The full identifier of an action under `finderActionIdentifierPrefix`.
std::string finderActionIdentifier(FinderAction action);
/// What the log shows of an identifier: the part after its last ".action.", else all of it.
std::string finderActionLogName(std::string_view identifier);

/// Limits of one request.
struct FinderActionLimits {
  static constexpr std::size_t maxItems = 256;
  static constexpr std::size_t maxIdentifierBytes = 1024;
};

/// Why a request cannot be taken, or nothing when it can. The action identifier and each
/// item identifier must be non-empty UTF-8 text without control characters, within the
/// limits; an item identifier (its "path:" prefix removed) must be one or more
/// "/"-separated pieces, none empty, "." or "..".
std::optional<std::string> finderActionRequestProblem(const std::string& actionIdentifier,
                                                      const std::vector<std::string>& itemIdentifiers);

/// The answer to a request.
struct ActionOutcome {
  enum class Status {
    started,  // its work (lookups, notices, removal) runs in the background
    ignored,  // nothing to do: no item to share, a vault action in My Drive, an unknown action
    refused,  // the request breaks the limits; nothing was done
  };
  Status status = Status::ignored;
  std::string message;
};

}  // namespace ob::fileprovider
