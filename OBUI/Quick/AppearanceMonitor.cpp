#include "OBUI/Quick/AppearanceMonitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace ob::ui {

namespace {

const char* const kService = "org.freedesktop.portal.Desktop";
const char* const kPath = "/org/freedesktop/portal/desktop";
const char* const kInterface = "org.freedesktop.portal.Settings";
const char* const kNamespace = "org.freedesktop.appearance";
const char* const kKey = "color-scheme";

AppearanceMonitor* gShared = nullptr;

// The portal wraps the value in a variant inside the reply's variant; unwrap every layer.
std::optional<uint> schemeOf(QVariant v) {
  for (int depth = 0; depth < 4 && v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>(); ++depth) {
    v = v.value<QDBusVariant>().variant();
  }
  bool ok = false;
  const uint value = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return value;
}

}  // namespace

AppearanceMonitor::AppearanceMonitor(QDBusConnection bus, QObject* parent) : QObject(parent), bus_(bus) {
  isDark_ = paletteIsDark();
  if (qApp) qApp->installEventFilter(this);
  // The slot's QDBusVariant parameter must be a known meta type before the slot is hooked,
  // or QtDBus silently drops the signal until something else has registered it.
  qRegisterMetaType<QDBusVariant>();
  if (bus_.isConnected()) {
    // Subscribed without a sender filter, so a portal started later is heard too; the slot
    // believes only the portal that answered and otherwise asks the portal again.
    bus_.connect(QString(), kPath, kInterface, "SettingChanged", this,
                 SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    readPortal();
  } else {
    QMetaObject::invokeMethod(this, [this] { takeScheme(std::nullopt); }, Qt::QueuedConnection);
  }
}

AppearanceMonitor& AppearanceMonitor::shared() {
  if (!gShared) gShared = new AppearanceMonitor(QDBusConnection::sessionBus(), qApp);
  return *gShared;
}

void AppearanceMonitor::setShared(AppearanceMonitor* monitor) { gShared = monitor; }

void AppearanceMonitor::readPortal() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Read");
  call << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      takeScheme(std::nullopt);
    } else {
      portalOwner_ = reply.service();
      takeScheme(schemeOf(reply.arguments().constFirst()));
    }
  });
}

void AppearanceMonitor::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
  if (nameSpace != QLatin1String(kNamespace) || key != QLatin1String(kKey)) return;
  // Any peer may emit this signal; only the portal that answered is believed. From anyone
  // else (or a portal started since) the signal only prompts asking the portal again.
  const QString sender = calledFromDBus() ? message().service() : QString();
  if (portalOwner_.isEmpty() || sender != portalOwner_) {
    readPortal();
    return;
  }
  scheme_ = schemeOf(QVariant::fromValue(value));
  update();
}

void AppearanceMonitor::takeScheme(std::optional<uint> scheme) {
  scheme_ = scheme;
  update();
  emit portalAnswered();
}

void AppearanceMonitor::setOverride(std::optional<Appearance> appearance) {
  override_ = appearance;
  update();
}

bool AppearanceMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) update();
  return QObject::eventFilter(watched, event);
}

bool AppearanceMonitor::paletteIsDark() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

void AppearanceMonitor::update() {
  bool dark = false;
  if (override_) {
    dark = isDarkAppearance(*override_);
  } else if (scheme_ == 1u) {
    dark = true;
  } else if (scheme_ == 2u) {
    dark = false;
  } else if (!scheme_ || *scheme_ == 0u) {
    dark = paletteIsDark();
  }
  if (dark == isDark_) return;
  isDark_ = dark;
  emit isDarkChanged();
}

}  // namespace ob::ui
