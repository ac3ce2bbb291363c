#include <gtest/gtest.h>

#include <fontconfig/fontconfig.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBUI/Quick/AppearanceMonitor.h"
#include "OBUI/Quick/FontChooser.h"
#include "OBUI/Quick/QmlSingletons.h"
#include "OBUI/Quick/QtMainQueue.h"

Q_IMPORT_QML_PLUGIN(Ombrix_UIPlugin)

using namespace ob::ui;

namespace {

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr int kWaitMs = 10000;  // an upper bound for a bus answer, not a pause

// The desktop portal's settings interface, answering "color-scheme" with `scheme`.
class FakePortal : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  std::optional<uint> scheme;

 public slots:
  QDBusVariant Read(const QString& nameSpace, const QString& key) {
    if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme") || !scheme) {
      sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
      return {};
    }
    // The portal's answer is a variant holding another variant.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant::fromValue(*scheme))));
  }
};

// A private bus daemon for the suite, with the fake portal served on its own connection.
class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                   QStringLiteral("--address=unix:dir=") + dir_.path()});
    if (!daemon_.waitForStarted(kWaitMs)) return;
    while (address_.isEmpty() && daemon_.waitForReadyRead(kWaitMs)) {
      address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    portalBus_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, QStringLiteral("portal")));
    portalBus_->registerObject(kPortalPath, &portal, QDBusConnection::ExportAllSlots);
  }
  ~PrivateBus() {
    portalBus_.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    for (int i = 0; i < clients_; ++i) QDBusConnection::disconnectFromBus(QStringLiteral("client%1").arg(i));
    daemon_.kill();
    daemon_.waitForFinished();
  }
  bool ok() const { return !address_.isEmpty() && portalBus_ && portalBus_->isConnected(); }
  void servePortal(bool on) {
    if (on) {
      portalBus_->registerService(kPortalService);
    } else {
      portalBus_->unregisterService(kPortalService);
    }
  }
  QDBusConnection client() { return QDBusConnection::connectToBus(address_, QStringLiteral("client%1").arg(clients_++)); }
  void sendScheme(uint scheme) { sendScheme(scheme, *portalBus_); }
  void sendScheme(uint scheme, QDBusConnection& from) {
    QDBusMessage sig = QDBusMessage::createSignal(kPortalPath, QStringLiteral("org.freedesktop.portal.Settings"),
                                                  QStringLiteral("SettingChanged"));
    sig << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(scheme)));
    from.send(sig);
  }

  FakePortal portal;

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  std::unique_ptr<QDBusConnection> portalBus_;
  int clients_ = 0;
};

struct PaletteScope {
  QPalette saved = QGuiApplication::palette();
  ~PaletteScope() { QGuiApplication::setPalette(saved); }
  static void makeDark() {
    QPalette p = QGuiApplication::palette();
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QGuiApplication::setPalette(p);
  }
};

bool waitAnswered(AppearanceMonitor& m) {
  QSignalSpy spy(&m, &AppearanceMonitor::portalAnswered);
  return spy.wait(kWaitMs);
}

}  // namespace

TEST(AppearanceMonitor, PortalSchemesAndPaletteFallback) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok()) << "dbus-daemon could not be started";
  struct Case {
    const char* what;
    bool serve;
    std::optional<uint> scheme;
    bool darkPalette;
    bool expectDark;
  };
  const Case cases[] = {
      {"1 is dark", true, 1u, false, true},
      {"2 is light, whatever the palette", true, 2u, true, false},
      {"0 follows a dark palette", true, 0u, true, true},
      {"0 follows a light palette", true, 0u, false, false},
      {"an unknown value is light", true, 7u, true, false},
      {"a portal error follows the palette", true, std::nullopt, true, true},
      {"no portal follows the palette", false, std::nullopt, true, true},
      {"no portal, light palette", false, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    PaletteScope palette;
    if (c.darkPalette) PaletteScope::makeDark();
    bus.portal.scheme = c.scheme;
    bus.servePortal(c.serve);
    AppearanceMonitor monitor(bus.client());
    ASSERT_TRUE(waitAnswered(monitor)) << c.what;
    EXPECT_EQ(monitor.isDark(), c.expectDark) << c.what;
    EXPECT_EQ(monitor.portalScheme(), c.serve ? c.scheme : std::nullopt) << c.what;
  }
}

TEST(AppearanceMonitor, PaletteChangeAndOverride) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  PaletteScope palette;
  bus.servePortal(false);
  AppearanceMonitor monitor(bus.client());
  ASSERT_TRUE(waitAnswered(monitor));
  EXPECT_FALSE(monitor.isDark());
  QSignalSpy changed(&monitor, &AppearanceMonitor::isDarkChanged);
  PaletteScope::makeDark();
  QCoreApplication::processEvents();
  EXPECT_TRUE(monitor.isDark());
  monitor.setOverride(Appearance::light);
  EXPECT_FALSE(monitor.isDark());
  monitor.setOverride(std::nullopt);
  EXPECT_TRUE(monitor.isDark());
  EXPECT_EQ(changed.count(), 3);
}

TEST(AppearanceMonitor, BelievesSettingChangedOnlyFromThePortal) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  PaletteScope palette;
  bus.portal.scheme = 2u;
  bus.servePortal(true);
  AppearanceMonitor monitor(bus.client());
  ASSERT_TRUE(waitAnswered(monitor));
  QDBusConnection stranger = bus.client();
  QSignalSpy answered(&monitor, &AppearanceMonitor::portalAnswered);
  bus.sendScheme(1, stranger);
  ASSERT_TRUE(answered.wait(kWaitMs));  // the stranger only made it ask the portal again
  EXPECT_FALSE(monitor.isDark());
  QSignalSpy flipped(&monitor, &AppearanceMonitor::isDarkChanged);
  bus.sendScheme(1);
  ASSERT_TRUE(flipped.wait(kWaitMs));
  EXPECT_TRUE(monitor.isDark());
}

TEST(QmlModule, SettingChangedFlipsALiveBinding) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  PaletteScope palette;
  bus.portal.scheme = 2u;
  bus.servePortal(true);
  AppearanceMonitor monitor(bus.client());
  ASSERT_TRUE(waitAnswered(monitor));
  AppearanceMonitor::setShared(&monitor);

  ob::ManualClock clock;
  ob::ManualMainQueue queue;
  ob::ui::OBToastManager toasts(clock, queue);
  ToastListModel::setSingletonManager(&toasts);

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  QQmlComponent component(&engine);
  component.setData(R"(
    import QtQuick
    import Ombrix.UI
    Item {
      property color text: OBColor.Text.primary
      property color stored: OBColor.Brand.strong
      property color nested: OBColor.Drive.EmptyState.icon
      property real gap: Tokens.spacing.size120
      property real odd: Tokens.spacing.size70
      property color brand: Tokens.brandColor.neutralBoder
      property font body: Theme.typography.body3
      property bool dark: Theme.isDark
      property int toastCount: ToastManager.count
    })",
                    QUrl(QStringLiteral("qrc:/test.qml")));
  std::unique_ptr<QObject> item(component.create());
  ASSERT_TRUE(item) << component.errorString().toStdString();

  EXPECT_EQ(item->property("text").value<QColor>(), QColor(0x11, 0x18, 0x27));
  EXPECT_EQ(item->property("nested").value<QColor>(), QColor(0x6B, 0x72, 0x80));
  EXPECT_EQ(item->property("stored").value<QColor>(), QColor(0x1E, 0x3A, 0x8A));
  EXPECT_EQ(item->property("gap").toDouble(), 12);
  EXPECT_EQ(item->property("odd").toDouble(), 6);
  EXPECT_EQ(item->property("brand").value<QColor>(), QColor(0xE5, 0xE7, 0xEB));
  const QFont body = item->property("body").value<QFont>();
  EXPECT_EQ(body.pixelSize(), 14);
  EXPECT_EQ(body.weight(), QFont::Light);  // regular, one step lighter
  EXPECT_FALSE(item->property("dark").toBool());

  QSignalSpy flipped(&monitor, &AppearanceMonitor::isDarkChanged);
  bus.sendScheme(1);
  ASSERT_TRUE(flipped.wait(kWaitMs));
  EXPECT_TRUE(item->property("dark").toBool());
  EXPECT_EQ(item->property("text").value<QColor>(), QColor(0xF9, 0xFA, 0xFB));
  EXPECT_EQ(item->property("nested").value<QColor>(), QColor(0xD1, 0xD5, 0xDB));
  EXPECT_EQ(item->property("stored").value<QColor>(), QColor(0x1E, 0x3A, 0x8A));

  // QML cannot write a colour.
  QQmlComponent writer(&engine);
  writer.setData("import QtQml\nimport Ombrix.UI\nQtObject { Component.onCompleted: OBColor.Text.primary = 'red' }",
                 QUrl(QStringLiteral("qrc:/writer.qml")));
  std::unique_ptr<QObject> w(writer.create());
  EXPECT_EQ(item->property("text").value<QColor>(), QColor(0xF9, 0xFA, 0xFB));

  toasts.showSuccess("Saved");
  EXPECT_EQ(item->property("toastCount").toInt(), 1);
  item.reset();
  AppearanceMonitor::setShared(nullptr);
  ToastListModel::setSingletonManager(nullptr);
}

namespace {

struct FcConfigDeleter {
  void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};

// A fontconfig configuration holding only the DejaVu fonts, optionally renaming DejaVu Sans
// to "SF Pro" when the fonts are scanned.
std::unique_ptr<FcConfig, FcConfigDeleter> dejaVuConfig(const QTemporaryDir& dir, bool renameToSFPro) {
  const QString path = dir.filePath(renameToSFPro ? QStringLiteral("sfpro.conf") : QStringLiteral("dejavu.conf"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return nullptr;
  QByteArray xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                   "<dir>/usr/share/fonts/truetype/dejavu</dir>\n<cachedir>" +
                   dir.filePath(renameToSFPro ? "cache-sf" : "cache-dv").toUtf8() +
                   "</cachedir>\n"
                   "<alias><family>sans-serif</family><prefer><family>DejaVu Sans</family></prefer></alias>\n";
  if (renameToSFPro) {
    xml += "<match target=\"scan\"><test name=\"family\"><string>DejaVu Sans</string></test>"
           "<edit name=\"family\" mode=\"assign\" binding=\"same\"><string>SF Pro</string></edit></match>\n";
  }
  xml += "</fontconfig>\n";
  file.write(xml);
  file.close();
  std::unique_ptr<FcConfig, FcConfigDeleter> config(FcConfigCreate());
  if (!FcConfigParseAndLoad(config.get(), reinterpret_cast<const FcChar8*>(path.toUtf8().constData()), FcTrue)) return nullptr;
  if (!FcConfigBuildFonts(config.get())) return nullptr;
  return config;
}

}  // namespace

TEST(Fonts, SFProOnlyWhenTheMatchIsExactlyIt) {
  QTemporaryDir dir;
  auto plain = dejaVuConfig(dir, false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(FontChooser::chooseFamily(plain.get()), QStringLiteral("DejaVu Sans"));
  auto renamed = dejaVuConfig(dir, true);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(FontChooser::chooseFamily(renamed.get()), QStringLiteral("SF Pro"));

  const QFont f = FontChooser::toQFont(appFont(13, FontWeight::bold), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(f.family(), QStringLiteral("DejaVu Sans"));
  EXPECT_EQ(f.pixelSize(), 13);
  EXPECT_EQ(f.weight(), QFont::DemiBold);
}

TEST(QtMainQueue, RunsPostedWorkInOrderOnTheGuiThread) {
  QtMainQueue queue;
  EXPECT_TRUE(queue.isMainThread());
  std::vector<int> ran;
  bool offThread = true;
  std::thread t([&] {
    offThread = !queue.isMainThread();
    queue.post([&] { ran.push_back(1); });
    queue.post([&] { ran.push_back(2); });
  });
  t.join();
  EXPECT_TRUE(offThread);
  EXPECT_TRUE(ran.empty());  // nothing runs inline
  QCoreApplication::processEvents();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

#include "QuickTests.moc"
