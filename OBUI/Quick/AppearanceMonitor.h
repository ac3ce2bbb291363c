#pragma once
// Follows the desktop's light or dark appearance.
//
// It asks the desktop portal (org.freedesktop.portal.Settings, key "color-scheme" of
// "org.freedesktop.appearance") and follows its SettingChanged signal: 1 is dark, 2 light.
// With 0 (no preference), no portal or an error, the application palette decides: a window
// colour of lightness below 128 is dark; it is read again when the palette changes. Any
// other value is light. An override (tests, the gallery) wins over all of that.
// Lives on the GUI thread; the portal is asked asynchronously, never blocking the loop.

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <optional>

#include "OBUI/Color/Color.h"

namespace ob::ui {

class AppearanceMonitor : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)

 public:
  explicit AppearanceMonitor(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
  /// The application's monitor, on the session bus, created on first use unless one was set.
  static AppearanceMonitor& shared();
  /// Makes `monitor` the shared one (before the first QML engine asks for it).
  static void setShared(AppearanceMonitor* monitor);

  bool isDark() const { return isDark_; }
  Appearance appearance() const { return isDark_ ? Appearance::dark : Appearance::light; }
  /// The portal's last answer (1 dark, 2 light, 0 none), when it gave one.
  std::optional<uint> portalScheme() const { return scheme_; }
  /// Forces an appearance; none follows the desktop again.
  void setOverride(std::optional<Appearance> appearance);
  Q_INVOKABLE void setOverrideDark(bool dark) { setOverride(dark ? Appearance::dark : Appearance::light); }
  Q_INVOKABLE void clearOverride() { setOverride(std::nullopt); }

 signals:
  void isDarkChanged();
  /// Emitted once the first portal answer (or failure) has been taken in.
  void portalAnswered();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

 private:
  void readPortal();
  void takeScheme(std::optional<uint> scheme);
  void update();
  static bool paletteIsDark();

  QDBusConnection bus_;
  QString portalOwner_;  // unique bus name of the portal that answered
  std::optional<uint> scheme_;
  std::optional<Appearance> override_;
  bool isDark_ = false;
};

}  // namespace ob::ui
