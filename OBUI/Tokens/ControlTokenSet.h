#pragma once
// Control token sets: how a control (the button, the toast) reads its colours, metrics and
// fonts. A set answers a token from the override a caller stored for it, else from the
// table registered with its theme, else from the default function its owner supplies.
// Values are computed at each read, so a default can follow the control's current state.
//
// A set belongs to the thread of the control that owns it (the main thread); it takes no
// lock. Will-change subscribers run synchronously, before the change takes effect.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "OBCore/Concurrency/Observable.h"
#include "OBUI/Color/Color.h"
#include "OBUI/Font/AppFont.h"
#include "OBUI/Theme/OBTheme.h"
#include "OBUI/Tokens/OBTokens.h"

namespace ob::ui {

/// One value of a token: a function producing a colour, a number, a font, a size or a dash
/// pattern, called at each read. An accessor of another kind than the value's answers a
/// fixed fallback.
class ControlTokenValue {
 public:
  enum class Kind { uiColor, floatValue, uiFont, uiSize, dash };

  static ControlTokenValue color(std::function<Color()> fn) { return ControlTokenValue(std::move(fn)); }
  static ControlTokenValue number(std::function<double()> fn) { return ControlTokenValue(std::move(fn)); }
  static ControlTokenValue font(std::function<FontSpec()> fn) { return ControlTokenValue(std::move(fn)); }
  static ControlTokenValue size(std::function<Size()> fn) { return ControlTokenValue(std::move(fn)); }
  static ControlTokenValue dashPattern(std::function<std::vector<double>()> fn) { return ControlTokenValue(std::move(fn)); }

  Kind kind() const { return static_cast<Kind>(fn_.index()); }
  /// The colour; else the colour of "242443".
  Color uiColor() const;
  /// The number; else 0. (`float` in the toolkit's naming, a keyword here.)
  double floatValue() const;
  /// The font; else the application font at 16 points, regular.
  FontSpec uiFont() const;
  /// The size; else 0 by 0.
  Size uiSize() const;
  /// The dash pattern; else empty.
  std::vector<double> dash() const;

 private:
  using Fn = std::variant<std::function<Color()>, std::function<double()>, std::function<FontSpec()>,
                          std::function<Size()>, std::function<std::vector<double>()>>;
  template <class F>
  explicit ControlTokenValue(F fn) : fn_(std::move(fn)) {}
  Fn fn_;
};

/// Listeners told before a change; a `Subscription` ends one.
class WillChangePublisher {
 public:
  WillChangePublisher() : shared_(std::make_shared<Shared>()) {}
  [[nodiscard]] Subscription subscribe(std::function<void()> fn) {
    const std::uint64_t id = shared_->nextId++;
    shared_->listeners.emplace(id, std::make_shared<std::function<void()>>(std::move(fn)));
    std::weak_ptr<Shared> weak = shared_;
    return Subscription([weak, id] {
      if (auto s = weak.lock()) s->listeners.erase(id);
    });
  }
  void send() const {
    auto copy = shared_->listeners;  // a listener may unsubscribe while it runs
    for (auto& [id, fn] : copy) (*fn)();
  }

 private:
  struct Shared {
    std::map<std::uint64_t, std::shared_ptr<std::function<void()>>> listeners;
    std::uint64_t nextId = 1;
  };
  std::shared_ptr<Shared> shared_;
};

template <class Token>
class ControlTokenSet {
 public:
  using Defaults = std::function<ControlTokenValue(Token, const OBTheme&)>;
  using Table = std::map<Token, ControlTokenValue>;

  /// A set with no overrides, the shared theme and `defaults`. `typeName` is the key under
  /// which a theme would register a table for this kind of set.
  explicit ControlTokenSet(Defaults defaults, std::string typeName = "ControlTokenSet")
      : defaults_(std::move(defaults)), typeName_(std::move(typeName)), theme_(&OBTheme::shared()) {}
  virtual ~ControlTokenSet() = default;
  ControlTokenSet(const ControlTokenSet&) = delete;
  ControlTokenSet& operator=(const ControlTokenSet&) = delete;

  /// The override of the token, else the theme's registered value, else the default,
  /// computed now.
  ControlTokenValue operator[](Token token) const { return value(token); }
  ControlTokenValue value(Token token) const {
    if (auto v = overrideValue(token)) return *v;
    return defaults_(token, *theme_);
  }
  /// Stores `v` as the token's override (the subscript's write).
  void set(Token token, ControlTokenValue v) { setOverrideValue(std::move(v), token); }
  /// Reads the token, lets `change` edit the value, and stores the result as the token's
  /// override, even when it came from the defaults unchanged.
  template <class F>
  void modify(Token token, F&& change) {
    ControlTokenValue v = value(token);
    std::forward<F>(change)(v);
    setOverrideValue(std::move(v), token);
  }

  std::optional<ControlTokenValue> overrideValue(Token token) const {
    if (overrides_) {
      auto it = overrides_->find(token);
      if (it != overrides_->end()) return it->second;
    }
    if (auto table = theme_->template registeredTokenTable<Table>(typeName_)) {
      auto it = table->find(token);
      if (it != table->end()) return it->second;
    }
    return std::nullopt;
  }
  /// A value becomes the token's override; none removes it. The table of overrides is
  /// created by the first store; creating it and changing it are each announced.
  void setOverrideValue(std::optional<ControlTokenValue> v, Token token) {
    if (!overrides_) {
      willChange_.send();
      overrides_.emplace();
    }
    willChange_.send();
    if (v) {
      overrides_->insert_or_assign(token, std::move(*v));
    } else {
      overrides_->erase(token);
    }
  }
  bool hasOverrideTable() const { return overrides_.has_value(); }

  OBTheme& fluentTheme() const { return *theme_; }
  void setFluentTheme(OBTheme& theme) {
    theme_ = &theme;
    if (onUpdate_) onUpdate_();
  }

  /// Told before every change of the overrides.
  [[nodiscard]] Subscription subscribeWillChange(std::function<void()> fn) { return willChange_.subscribe(std::move(fn)); }

 private:
  Defaults defaults_;
  std::string typeName_;
  OBTheme* theme_;
  std::function<void()> onUpdate_;  // never set in this application
  std::optional<Table> overrides_;
  WillChangePublisher willChange_;
};

/// A token set without theme or publication: an override when present, else the default.
template <class Token, class Value>
struct VTokenSet {
  std::optional<std::map<Token, Value>> valueOverrides;
  std::function<Value(Token)> defaultValues;

  Value operator[](Token token) const {
    if (valueOverrides) {
      auto it = valueOverrides->find(token);
      if (it != valueOverrides->end()) return it->second;
    }
    return defaultValues(token);
  }
};

/// A light and a dark colour.
struct DynamicColor {
  Color light;
  Color dark;

  explicit DynamicColor(Color lightColor, std::optional<Color> darkColor = std::nullopt)
      : light(lightColor), dark(darkColor.value_or(lightColor)) {}
  /// `dark` in the dark appearance, `light` otherwise.
  Color resolved() const { return Color(light.light(), dark.dark()); }
  bool operator==(const DynamicColor&) const = default;
  std::size_t hash() const;
};

}  // namespace ob::ui
