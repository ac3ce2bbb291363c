// The controls of Ombrix.UI drawn offscreen by the software renderer with DejaVu Sans:
// their look compared with committed golden images, and their behaviour under real mouse
// events. OB_UPDATE_GOLDENS=1 rewrites the goldens; a mismatch leaves the actual image and
// a difference image in the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <memory>

#include "OBCore/Concurrency/Clock.h"
#include "OBUI/Quick/AppearanceMonitor.h"
#include "OBUI/Quick/Controls.h"
#include "OBUI/Quick/QmlSingletons.h"
#include "OBUI/Quick/QtMainQueue.h"

using namespace ob::ui;

namespace {

const char* const kStyles[] = {"Primary", "Secondary", "Dashed", "Text", "Link", "Tonal1", "DangerousPrimary",
                               "DangerousSecondary", "DangerousDashed", "DangerousText", "SquarePrimary",
                               "SquareSecondary", "SquareDashed", "CirclePrimary", "CircleSecondary",
                               "CircleDashed", "CtaPrimary", "CtaDangerous"};

// One QML scene in its own window and engine.
class Scene {
 public:
  explicit Scene(const QByteArray& qml, QSize size = {320, 200}) {
    installControls(engine_);
    window_.resize(size);
    window_.setColor(Qt::white);
    component_ = std::make_unique<QQmlComponent>(&engine_);
    component_->setData("import QtQuick\nimport QtQuick.Controls\nimport Ombrix.UI\n" + qml,
                        QUrl(QStringLiteral("file:///scene/Scene.qml")));
    root_.reset(qobject_cast<QQuickItem*>(component_->beginCreate(engine_.rootContext())));
    if (!root_) {
      ADD_FAILURE() << component_->errorString().toStdString();
      return;
    }
    root_->setParentItem(window_.contentItem());
    component_->completeCreate();
    window_.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window_));
    // The pointer starts in a corner that no control covers.
    QTest::mouseMove(&window_, QPoint(size.width() - 1, size.height() - 1));
  }
  ~Scene() { root_.reset(); }

  QQuickWindow& window() { return window_; }
  QQuickItem* root() { return root_.get(); }
  QQuickItem* item(const char* name) {
    if (!root_) return nullptr;
    if (root_->objectName() == QLatin1String(name)) return root_.get();
    auto* i = root_->findChild<QQuickItem*>(QLatin1String(name));
    EXPECT_NE(i, nullptr) << name;
    return i;
  }
  QObject* object(const char* name) { return root_->findChild<QObject*>(QLatin1String(name)); }
  QPoint centre(QQuickItem* i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
  void settle() { QCoreApplication::processEvents(); }
  // Draws the scene as it now is: a grab alone may hand back the last frame.
  void render() {
    QSignalSpy swapped(&window_, &QQuickWindow::frameSwapped);
    window_.update();
    EXPECT_TRUE(swapped.wait(5000));
  }
  // The whole window freshly drawn (the software renderer's window grab repaints only what
  // it takes to be dirty, so it can hand back an older frame).
  QImage grabAll() {
    settle();
    render();
    QSharedPointer<QQuickItemGrabResult> r = window_.contentItem()->grabToImage();
    if (!r) return {};
    QSignalSpy ready(r.data(), &QQuickItemGrabResult::ready);
    EXPECT_TRUE(ready.wait(5000));
    return r->image().convertToFormat(QImage::Format_ARGB32);
  }
  QImage grab(QQuickItem* i, int margin = 4) {
    const QImage full = grabAll();
    const QRect r = i->mapRectToScene(QRectF(0, 0, i->width(), i->height())).toAlignedRect().adjusted(-margin, -margin, margin, margin);
    return full.copy(r).convertToFormat(QImage::Format_ARGB32);
  }

 private:
  QQmlEngine engine_;
  QQuickWindow window_;
  std::unique_ptr<QQmlComponent> component_;
  std::unique_ptr<QQuickItem> root_;
};

QImage sideBySide(const std::vector<QImage>& shots) {
  int w = 0, h = 0;
  for (const auto& s : shots) {
    w += s.width();
    h = std::max(h, s.height());
  }
  QImage out(w, h, QImage::Format_ARGB32);
  out.fill(Qt::white);
  QPainter p(&out);
  int x = 0;
  for (const auto& s : shots) {
    p.drawImage(x, 0, s);
    x += s.width();
  }
  return out;
}

// Channel difference at most 8 on at most 0.5 % of the pixels.
void expectGolden(const QImage& actual, const QString& name) {
  const QString path = QStringLiteral(OB_SOURCE_DIR "/OBUI/Quick/tests/golden/%1.png").arg(name);
  if (qEnvironmentVariableIntValue("OB_UPDATE_GOLDENS") == 1) {
    ASSERT_TRUE(actual.save(path)) << path.toStdString();
    return;
  }
  const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(golden.isNull()) << "no golden " << path.toStdString() << " (run with OB_UPDATE_GOLDENS=1)";
  const QString outDir = QDir::currentPath() + QStringLiteral("/golden-failures");
  auto leave = [&](const QImage& diff) {
    QDir().mkpath(outDir);
    actual.save(outDir + QLatin1Char('/') + name + QStringLiteral("-actual.png"));
    if (!diff.isNull()) diff.save(outDir + QLatin1Char('/') + name + QStringLiteral("-diff.png"));
  };
  if (golden.size() != actual.size()) {
    leave({});
    FAIL() << name.toStdString() << ": size " << actual.width() << "x" << actual.height() << ", golden "
           << golden.width() << "x" << golden.height();
  }
  QImage diff(actual.size(), QImage::Format_ARGB32);
  diff.fill(Qt::white);
  qsizetype bad = 0;
  auto channelDiff = [](QRgb a, QRgb g) {
    return std::max({std::abs(qRed(a) - qRed(g)), std::abs(qGreen(a) - qGreen(g)), std::abs(qBlue(a) - qBlue(g)),
                     std::abs(qAlpha(a) - qAlpha(g))});
  };
  // A pixel matches when the golden has a close one at its place or one pixel away: glyph
  // placement may move by a pixel between environments, a wrong colour or shape does not.
  for (int y = 0; y < actual.height(); ++y) {
    for (int x = 0; x < actual.width(); ++x) {
      const QRgb a = actual.pixel(x, y);
      bool close = false;
      for (int dy = -1; dy <= 1 && !close; ++dy) {
        for (int dx = -1; dx <= 1 && !close; ++dx) {
          const int gx = x + dx, gy = y + dy;
          if (gx < 0 || gy < 0 || gx >= golden.width() || gy >= golden.height()) continue;
          close = channelDiff(a, golden.pixel(gx, gy)) <= 8;
        }
      }
      if (!close) {
        ++bad;
        diff.setPixel(x, y, qRgb(255, 0, 0));
      }
    }
  }
  const qsizetype total = qsizetype(actual.width()) * actual.height();
  if (bad * 200 > total) {
    leave(diff);
    FAIL() << name.toStdString() << ": " << bad << " of " << total << " pixels differ; see " << outDir.toStdString();
  }
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor_ = std::make_unique<AppearanceMonitor>(QDBusConnection(QStringLiteral("no-bus")));
    monitor_->setOverride(Appearance::light);
    AppearanceMonitor::setShared(monitor_.get());
    MotionSingleton::shared().setFactor(0);
    CursorBlockerSingleton::shared().setBlocking(false);
  }
  void TearDown() override {
    AppearanceMonitor::setShared(nullptr);
    MotionSingleton::shared().setFactor(1);
  }
  void appearance(Appearance a) { monitor_->setOverride(a); }
  std::unique_ptr<AppearanceMonitor> monitor_;
};

const char* name(Appearance a) { return a == Appearance::dark ? "dark" : "light"; }

// Rest, hovered, pressed, active and disabled, reached by the mouse and by properties.
QImage buttonStates(Scene& s) {
  QQuickItem* b = s.item("b");
  std::vector<QImage> shots;
  shots.push_back(s.grab(b));
  const QPoint c = s.centre(b);
  QTest::mouseMove(&s.window(), c);
  shots.push_back(s.grab(b));
  QTest::mousePress(&s.window(), Qt::LeftButton, {}, c);
  shots.push_back(s.grab(b));
  QTest::mouseRelease(&s.window(), Qt::LeftButton, {}, QPoint(1, 1));
  QTest::mouseMove(&s.window(), QPoint(1, 1));
  b->setProperty("isActive", true);
  shots.push_back(s.grab(b));
  b->setProperty("isActive", false);
  b->setEnabled(false);
  shots.push_back(s.grab(b));
  return sideBySide(shots);
}

}  // namespace

TEST_F(Controls, ButtonGoldensEveryStyleAtMedium) {
  for (Appearance a : {Appearance::light, Appearance::dark}) {
    appearance(a);
    for (const char* style : kStyles) {
      SCOPED_TRACE(style);
      Scene s(QByteArray("Item { anchors.fill: parent; OBButton { objectName: \"b\"; x: 8; y: 8; title: \"Button\"; "
                         "iconName: \"ic_checkmark\"; style: ButtonLook.") + style + " } }");
      expectGolden(buttonStates(s), QStringLiteral("button-%1-%2").arg(QString::fromLatin1(style).toLower(), QLatin1String(name(a))));
    }
  }
}

TEST_F(Controls, ButtonGoldensEverySizeOfPrimary) {
  for (Appearance a : {Appearance::light, Appearance::dark}) {
    appearance(a);
    for (const char* size : {"Large", "Medium", "Small", "XSmall"}) {
      SCOPED_TRACE(size);
      Scene s(QByteArray("Item { anchors.fill: parent; OBButton { objectName: \"b\"; x: 8; y: 8; title: \"Primary\"; "
                         "size: ButtonLook.") + size + " } }");
      expectGolden(buttonStates(s), QStringLiteral("button-primary-%1-%2").arg(QString::fromLatin1(size).toLower(), QLatin1String(name(a))));
    }
  }
}

TEST_F(Controls, DisabledButtonNeitherActsNorScales) {
  Scene s(R"(Item { anchors.fill: parent
      property int clicks: 0
      OBButton { objectName: "b"; x: 8; y: 8; title: "Go"; onClicked: parent.clicks++ } })");
  QQuickItem* b = s.item("b");
  const QPoint c = s.centre(b);
  QTest::mouseClick(&s.window(), Qt::LeftButton, {}, c);
  EXPECT_EQ(s.root()->property("clicks").toInt(), 1);
  b->setEnabled(false);
  QTest::mousePress(&s.window(), Qt::LeftButton, {}, c);
  s.settle();
  auto* look = b->property("look").value<QObject*>();
  EXPECT_EQ(look->property("scale").toDouble(), 1.0);
  QTest::mouseRelease(&s.window(), Qt::LeftButton, {}, c);
  EXPECT_EQ(s.root()->property("clicks").toInt(), 1);
  // Enabled, a press scales to 0.98 until the release.
  b->setEnabled(true);
  QTest::mousePress(&s.window(), Qt::LeftButton, {}, c);
  s.settle();
  EXPECT_DOUBLE_EQ(look->property("scale").toDouble(), 0.98);
  QTest::mouseRelease(&s.window(), Qt::LeftButton, {}, c);
}

TEST_F(Controls, SpinnerDropdownAndToastGoldens) {
  for (Appearance a : {Appearance::light, Appearance::dark}) {
    appearance(a);
    {
      Scene s(R"(Row { objectName: "r"; x: 8; y: 8; spacing: 8
          OBProgressView { role: OBProgressView.Primary; progressSize: OBProgressView.Small; running: false }
          OBProgressView { role: OBProgressView.Success; running: false }
          OBProgressView { role: OBProgressView.Failure; progressSize: OBProgressView.Large; running: false }
          OBProgressView { role: OBProgressView.Custom; customColor: "#7C3AED"; size: 40; lineWidth: 4; running: false } })");
      expectGolden(s.grab(s.item("r")), QStringLiteral("spinner-%1").arg(QLatin1String(name(a))));
    }
    {
      Scene s(R"(Item { anchors.fill: parent
          property var fruit: [{id: "a", text: "Apple"}, {id: "b", text: "Banana"}, {id: "c", text: "Cherry", color: "#DC2626"}]
          OBDropdownSelection { objectName: "d"; x: 8; y: 8; width: 160; options: parent.fruit; selectedValue: parent.fruit[1] } })",
              {200, 180});
      QQuickItem* d = s.item("d");
      std::vector<QImage> shots{s.grab(d)};
      QTest::mouseMove(&s.window(), s.centre(d));
      shots.push_back(s.grab(d));
      d->setProperty("isDisabled", true);
      shots.push_back(s.grab(d));
      d->setProperty("isDisabled", false);
      QTest::mouseClick(&s.window(), Qt::LeftButton, {}, s.centre(d));
      QTRY_VERIFY(d->property("expanded").toBool());
      QTest::mouseMove(&s.window(), s.centre(d) + QPoint(0, 32 + 16));  // over the first row
      shots.push_back(s.grabAll().copy(0, 0, 200, 180));
      expectGolden(sideBySide(shots), QStringLiteral("dropdown-%1").arg(QLatin1String(name(a))));
    }
    {
      Scene s(R"(Column { objectName: "c"; x: 12; y: 12; spacing: 12
          OBToast { style: "success"; title: "Saved"; message: "Your changes were saved." }
          OBToast { objectName: "hover"; style: "warning"; message: "A long message that runs on well past the second line of the card and is cut there." }
          OBToast { style: "error"; message: "No title"; isDismissible: false } })",
              {360, 240});
      QTest::mouseMove(&s.window(), s.centre(s.item("hover")));
      expectGolden(s.grab(s.item("c"), 10), QStringLiteral("toast-%1").arg(QLatin1String(name(a))));
    }
  }
}

TEST_F(Controls, PopupDropdownClosesOnAnyPressOutsideAndConsumesIt) {
  Scene s(R"(Item { anchors.fill: parent
      property int beneath: 0
      property int dismissals: 0
      MouseArea { anchors.fill: parent; acceptedButtons: Qt.LeftButton | Qt.RightButton; onPressed: parent.beneath++ }
      OBPopupDropdown { objectName: "d"; x: 20; y: 20; width: 160
        options: [{id: "a", text: "Apple"}, {id: "b", text: "Banana"}]
        onDismissed: parent.dismissals++ } })",
          {320, 240});
  QQuickItem* d = s.item("d");
  auto open = [&] {
    QTest::mouseClick(&s.window(), Qt::LeftButton, {}, s.centre(d));
    QTRY_VERIFY(d->property("popup").value<QObject*>()->property("opened").toBool());
    EXPECT_TRUE(d->property("expanded").toBool());
  };
  QObject* popup = nullptr;
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    open();
    popup = d->property("popup").value<QObject*>();
    const int before = s.root()->property("beneath").toInt();
    QTest::mousePress(&s.window(), button, {}, QPoint(300, 220));
    QTest::mouseRelease(&s.window(), button, {}, QPoint(300, 220));
    QTRY_VERIFY(!popup->property("visible").toBool());
    EXPECT_FALSE(d->property("expanded").toBool());
    EXPECT_EQ(s.root()->property("beneath").toInt(), before) << "the press reached the view beneath";
  }
  EXPECT_EQ(s.root()->property("dismissals").toInt(), 2);

  // A press in the list's 4-point margin keeps it open and picks nothing.
  open();
  auto* list = qobject_cast<QQuickItem*>(popup->property("contentItem").value<QObject*>());
  ASSERT_NE(list, nullptr);
  const QPoint margin = list->mapToScene(QPointF(list->width() / 2, -2)).toPoint();
  QTest::mouseClick(&s.window(), Qt::LeftButton, {}, margin);
  s.settle();
  EXPECT_TRUE(popup->property("opened").toBool());
  EXPECT_TRUE(d->property("expanded").toBool());

  // The window losing focus closes it like a press outside.
  s.window().requestActivate();
  QTRY_VERIFY(s.window().isActive());
  QWindow other;
  other.resize(50, 50);
  other.show();
  other.requestActivate();
  QTRY_VERIFY(!s.window().isActive());
  QTRY_VERIFY(!popup->property("visible").toBool());
  EXPECT_FALSE(d->property("expanded").toBool());
  EXPECT_EQ(s.root()->property("dismissals").toInt(), 3);
}

TEST_F(Controls, OneOpenPopupListAndAVanishingField) {
  Scene s(R"(Item { anchors.fill: parent
      property int dismissals: 0
      OBPopupDropdown { objectName: "a"; x: 10; y: 10; width: 120; options: [{id: "x", text: "X"}]; onDismissed: parent.dismissals++ }
      OBPopupDropdown { objectName: "b"; x: 170; y: 10; width: 120; options: [{id: "y", text: "Y"}] } })",
          {320, 200});
  QQuickItem* a = s.item("a");
  QQuickItem* b = s.item("b");
  QMetaObject::invokeMethod(a, "_toggle");
  QObject* pa = a->property("popup").value<QObject*>();
  QTRY_VERIFY(pa->property("opened").toBool());
  QMetaObject::invokeMethod(b, "_toggle");
  QTRY_VERIFY(!pa->property("visible").toBool());
  EXPECT_TRUE(a->property("expanded").toBool()) << "dismissed by another list without its callback";
  EXPECT_EQ(s.root()->property("dismissals").toInt(), 0);
  // The field vanishing closes its list and leaves the flag as it was.
  QObject* pb = b->property("popup").value<QObject*>();
  QTRY_VERIFY(pb->property("opened").toBool());
  b->setVisible(false);
  QTRY_VERIFY(!pb->property("visible").toBool());
  EXPECT_TRUE(b->property("expanded").toBool());
}

TEST_F(Controls, InlineListSurvivesAPressOutsideAndRowsChoose) {
  Scene s(R"(Item { anchors.fill: parent
      property var picked: null
      OBDropdownSelection { objectName: "d"; x: 10; y: 10; width: 160
        options: [{id: "a", text: "Apple"}, {id: "b", text: "Banana"}]
        onSelectionChanged: (option) => parent.picked = option.id } })",
          {320, 240});
  QQuickItem* d = s.item("d");
  QTest::mouseClick(&s.window(), Qt::LeftButton, {}, s.centre(d));
  QObject* popup = d->property("popup").value<QObject*>();
  QTRY_VERIFY(popup->property("opened").toBool());
  QTest::mouseClick(&s.window(), Qt::LeftButton, {}, QPoint(300, 220));
  QTest::mouseClick(&s.window(), Qt::RightButton, {}, QPoint(300, 220));
  s.settle();
  EXPECT_TRUE(popup->property("opened").toBool());
  EXPECT_TRUE(d->property("expanded").toBool());
  // The list starts exactly the field height below the field's top: the second row.
  QTest::mouseClick(&s.window(), Qt::LeftButton, {}, d->mapToScene(QPointF(40, 32 + 34 + 10)).toPoint());
  EXPECT_EQ(s.root()->property("picked").toString(), QStringLiteral("b"));
  EXPECT_FALSE(d->property("expanded").toBool());
  // Disabled, a click changes nothing.
  d->setProperty("isDisabled", true);
  QTest::mouseClick(&s.window(), Qt::LeftButton, {}, s.centre(d));
  EXPECT_FALSE(d->property("expanded").toBool());
}

TEST_F(Controls, ToastsShowOnlyInTheirContainerAndCloseThroughTheManager) {
  ob::SystemClock clock;  // unused: no toast here starts a timer
  QtMainQueue queue;
  OBToastManager manager(clock, queue);
  ToastListModel::setSingletonManager(&manager);
  Scene s(R"(Item { anchors.fill: parent
      ToastLayer { objectName: "main"; anchors.fill: parent }
      ToastLayer { objectName: "dialog"; anchors.fill: parent; target: "dialog" } })",
          {480, 320});
  auto count = [&](const char* layer) {
    return s.item(layer)->property("container").value<QQuickItem*>()->property("count").toInt();
  };
  // No timers: the toasts stay until closed.
  manager.show(OBToastStyle::success, "Saved", std::nullopt, std::nullopt, 0.0);
  manager.show(OBToastStyle::information, "For the dialog", std::nullopt, std::nullopt, 0.0, true, "dialog");
  manager.show(OBToastStyle::information, "For another dialog", std::nullopt, std::nullopt, 0.0, true, "dialog-2");
  s.settle();
  EXPECT_EQ(count("main"), 1);
  EXPECT_EQ(count("dialog"), 1);
  ASSERT_EQ(manager.toasts().size(), 3u);
  // Closing a card removes its toast from the manager at once.
  auto* container = s.item("main")->property("container").value<QQuickItem*>();
  QQuickItem* card = nullptr;
  for (QQuickItem* c : container->property("contentItem").value<QQuickItem*>()->childItems()) {
    if (c->property("message").toString() == QLatin1String("Saved")) card = c;
  }
  ASSERT_NE(card, nullptr);
  QMetaObject::invokeMethod(card, "dismissToast");
  EXPECT_EQ(manager.toasts().size(), 2u);
  s.settle();
  EXPECT_EQ(count("main"), 0);
  ToastListModel::setSingletonManager(nullptr);
}

TEST_F(Controls, TextIsPlainEverywhere) {
  QTcpServer listener;
  ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
  const QByteArray markup = "<img src=\"http://127.0.0.1:" + QByteArray::number(listener.serverPort()) + "/\">";
  Scene s("Column { objectName: \"c\"\n"
          "  property string m: '" + markup + "'\n"
          "  OBButton { title: parent.m }\n"
          "  OBToast { title: parent.m; message: parent.m }\n"
          "  OBDropdownSelection { width: 200; options: [{id: 'a', text: parent.m}]; expanded: true }\n"
          "  OBPopupDropdown { width: 200; options: [{id: 'a', text: parent.m}] }\n"
          "}",
          {400, 400});
  s.settle();
  int texts = 0;
  for (QObject* o : s.root()->findChildren<QObject*>()) {
    if (qstrcmp(o->metaObject()->className(), "QQuickText") != 0) continue;
    if (o->property("text").toString() != QString::fromUtf8(markup)) continue;
    ++texts;
    EXPECT_EQ(o->property("textFormat").toInt(), 0) << "PlainText";
  }
  EXPECT_GE(texts, 5);
  EXPECT_FALSE(listener.waitForNewConnection(200));
}



TEST_F(Controls, PointingHandUnlessABackdropBlocks) {
  Scene s(R"(Item { anchors.fill: parent; PointingHandCursor { objectName: "h" } })");
  QObject* h = s.object("h");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->property("cursorShape").toInt(), int(Qt::PointingHandCursor));
  CursorBlockerSingleton::shared().setBlocking(true);
  EXPECT_EQ(h->property("cursorShape").toInt(), int(Qt::ArrowCursor));
  CursorBlockerSingleton::shared().setBlocking(false);
  EXPECT_EQ(h->property("cursorShape").toInt(), int(Qt::PointingHandCursor));
}

TEST_F(Controls, IconsAreTintedTemplatesAndUnknownNamesDrawNothing) {
  IconImageProvider provider;
  QSize size;
  const QImage icon = provider.requestImage(QStringLiteral("ic_checkmark?tint=%23ff0000"), &size, QSize(24, 24));
  EXPECT_EQ(size, QSize(24, 24));
  int inked = 0;
  for (int y = 0; y < icon.height(); ++y) {
    for (int x = 0; x < icon.width(); ++x) {
      const QColor c = icon.pixelColor(x, y);
      if (c.alpha() == 0) continue;
      ++inked;
      EXPECT_EQ(c.red(), 255);
      EXPECT_EQ(c.green(), 0);
      EXPECT_EQ(c.blue(), 0);
    }
  }
  EXPECT_GT(inked, 20);
  for (const char* name : {"ic_toast_success", "ic_toast_error", "ic_toast_warning", "ic_toast_info",
                           "ic_toast_close_button", "ic_share_dropdown"}) {
    const QImage i = renderIcon(QLatin1String(name), QSize(16, 16), Qt::black);
    int ink = 0;
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) ink += i.pixelColor(x, y).alpha() > 0;
    }
    EXPECT_GT(ink, 10) << name;
  }
  const QImage none = renderIcon(QStringLiteral("no_such_icon"), QSize(8, 8), Qt::black);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(none.pixelColor(x, y).alpha(), 0);
  }
}
