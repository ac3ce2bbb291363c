#pragma once
// Broadcasts the kit's events and language changes.
//
// `languagePublisher()` and `eventPublisher()` deliver synchronously, on the emitter's thread,
// to the subscribers attached at that moment (no replay). `events()` is one stream per
// observer, built on first access and kept; it buffers at most `kEventBufferLimit` events and
// drops the oldest beyond that, so a stalled consumer cannot grow memory at every redraw and
// the emitter never blocks. Once its consumer cancels it, later events no longer reach it and
// later accesses return the ended stream. `languageChanges()` makes a new stream on every
// access that receives every tag sent after its creation; cancelling it (or dropping every
// handle) ends its subscription. Thread-safe.

#include <cstddef>
#include <mutex>
#include <optional>

#include "OBCore/Concurrency/Broadcast.h"
#include "OBi18n/localisation-kit/Events/L10nEvent.h"

namespace ob::i18n {

class L10nObserver {
 public:
  static constexpr std::size_t kEventBufferLimit = 4096;

  L10nObserver() = default;
  L10nObserver(const L10nObserver&) = delete;
  L10nObserver& operator=(const L10nObserver&) = delete;

  const Broadcast<LanguageTag>& languagePublisher() const { return languageSubject_; }
  const Broadcast<L10nEvent>& eventPublisher() const { return eventSubject_; }

  BufferedStream<L10nEvent> events();
  /// Replaces the stored stream; the producer end stays as it was.
  void setEvents(BufferedStream<L10nEvent> stream);
  BufferedStream<LanguageTag> languageChanges();

  void emitLanguageChange(const LanguageTag& from, const LanguageTag& to);
  void emitTranslationsLoaded(const LanguageTag& language, std::int64_t keyCount);
  void emitMissingKey(const std::string& key, const LanguageTag& language);
  void emitError(const L10nError& error);

 private:
  void emit(const L10nEvent& e);
  Broadcast<LanguageTag> languageSubject_;
  Broadcast<L10nEvent> eventSubject_;
  std::mutex lock_;
  std::optional<BufferedStream<L10nEvent>> eventContinuation_;
  std::optional<BufferedStream<L10nEvent>> events_;
  // Keeps the liveness flag that the stream's termination handler checks.
  std::shared_ptr<L10nObserver*> self_ = std::make_shared<L10nObserver*>(this);
};

}  // namespace ob::i18n
