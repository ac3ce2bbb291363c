#include "OBi18n/localisation-kit/Events/L10nObserver.h"

namespace ob::i18n {

BufferedStream<L10nEvent> L10nObserver::events() {
  std::lock_guard g(lock_);
  if (events_) return *events_;
  BufferedStream<L10nEvent> stream(kEventBufferLimit);
  eventContinuation_ = stream;
  std::weak_ptr<L10nObserver*> weak = self_;
  stream.onTermination([weak] {
    if (auto self = weak.lock()) {
      L10nObserver* o = *self;
      std::lock_guard g(o->lock_);
      o->eventContinuation_.reset();
    }
  });
  events_ = stream;
  return stream;
}

void L10nObserver::setEvents(BufferedStream<L10nEvent> stream) {
  std::lock_guard g(lock_);
  events_ = std::move(stream);
}

BufferedStream<LanguageTag> L10nObserver::languageChanges() {
  BufferedStream<LanguageTag> stream;
  auto producer = stream.weakProducer();
  auto subscription = std::make_shared<Subscription>(languageSubject_.subscribe([producer](const LanguageTag& tag) {
    producer.yield(tag);
  }));
  stream.onTermination([subscription] { subscription->reset(); });
  return stream;
}

void L10nObserver::emit(const L10nEvent& e) {
  eventSubject_.send(e);
  std::optional<BufferedStream<L10nEvent>> continuation;
  {
    std::lock_guard g(lock_);
    continuation = eventContinuation_;
  }
  if (continuation) continuation->yield(e);
}

void L10nObserver::emitLanguageChange(const LanguageTag& from, const LanguageTag& to) {
  languageSubject_.send(to);
  emit(event::LanguageChanged{from, to});
}

void L10nObserver::emitTranslationsLoaded(const LanguageTag& language, std::int64_t keyCount) {
  emit(event::TranslationsLoaded{language, keyCount});
}

void L10nObserver::emitMissingKey(const std::string& key, const LanguageTag& language) {
  emit(event::MissingKey{key, language});
}

void L10nObserver::emitError(const L10nError& error) { emit(event::Error{error}); }

}  // namespace ob::i18n
