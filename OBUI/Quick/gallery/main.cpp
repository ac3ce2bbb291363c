// ombrix-ui-gallery: every control of Ombrix.UI in each style, size and state.
//   --appearance light|dark   draw in that appearance (default: the desktop's)
//   --page NAME               the page shown in a window: buttons, progress, dropdowns, toasts
//   --screenshot DIR          write one PNG per page offscreen (light and dark side by side,
//                             or the one appearance asked for) and fail on any QML warning
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtPlugin>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <memory>
#include <optional>

#include "OBUI/Quick/AppearanceMonitor.h"
#include "OBUI/Quick/Controls.h"

Q_IMPORT_QML_PLUGIN(Ombrix_UIPlugin)

namespace {

int g_warnings = 0;

void countWarnings(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type != QtDebugMsg && type != QtInfoMsg) ++g_warnings;
  std::fprintf(stderr, "%s\n", qPrintable(msg));
}

QImage renderPage(QQmlEngine& engine, const QString& page) {
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
  if (component.isError()) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    ++g_warnings;
    return {};
  }
  // The page is built inside its window, so that open lists find the window's overlay.
  QQuickWindow window;
  std::unique_ptr<QObject> obj(component.beginCreate(engine.rootContext()));
  auto* item = qobject_cast<QQuickItem*>(obj.get());
  if (!item) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    ++g_warnings;
    return {};
  }
  item->setProperty("page", page);
  item->setParentItem(window.contentItem());
  component.completeCreate();
  window.resize(qCeil(item->width()), qCeil(item->height()));
  window.show();
  // Let transitions that open lists run their (zero-length) course.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return window.grabWindow();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Screenshots are drawn by the software renderer, the same on every machine.
    if (qstrcmp(argv[i], "--screenshot") == 0) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("appearance"), QStringLiteral("light or dark"), QStringLiteral("appearance")});
  parser.addOption({QStringLiteral("page"), QStringLiteral("buttons, progress, dropdowns or toasts"), QStringLiteral("page"),
                    QStringLiteral("buttons")});
  parser.addOption({QStringLiteral("screenshot"), QStringLiteral("write one PNG per page to DIR"), QStringLiteral("DIR")});
  parser.process(app);

  std::optional<ob::ui::Appearance> forced;
  const QString appearance = parser.value(QStringLiteral("appearance"));
  if (appearance == QLatin1String("light")) forced = ob::ui::Appearance::light;
  else if (appearance == QLatin1String("dark")) forced = ob::ui::Appearance::dark;
  else if (!appearance.isEmpty()) {
    std::fprintf(stderr, "--appearance takes light or dark\n");
    return 2;
  }

  QQmlEngine engine;
  ob::ui::installControls(engine);
  const QStringList pages{QStringLiteral("buttons"), QStringLiteral("progress"), QStringLiteral("dropdowns"),
                          QStringLiteral("toasts")};

  if (parser.isSet(QStringLiteral("screenshot"))) {
    qInstallMessageHandler(countWarnings);
    ob::ui::MotionSingleton::shared().setFactor(0);
    const QDir dir(parser.value(QStringLiteral("screenshot")));
    if (!QDir().mkpath(dir.path())) return 2;
    for (const QString& page : pages) {
      std::vector<QImage> shots;
      for (auto a : forced ? std::vector{*forced} : std::vector{ob::ui::Appearance::light, ob::ui::Appearance::dark}) {
        ob::ui::AppearanceMonitor::shared().setOverride(a);
        shots.push_back(renderPage(engine, page));
      }
      int w = 0, h = 0;
      for (const auto& s : shots) {
        w += s.width();
        h = std::max(h, s.height());
      }
      if (w == 0) continue;
      QImage sheet(w, h, QImage::Format_ARGB32_Premultiplied);
      sheet.fill(Qt::transparent);
      QPainter p(&sheet);
      int x = 0;
      for (const auto& s : shots) {
        p.drawImage(x, 0, s);
        x += s.width();
      }
      p.end();
      if (!sheet.save(dir.filePath(page + QStringLiteral(".png")))) return 2;
    }
    if (g_warnings > 0) {
      std::fprintf(stderr, "%d QML warning(s)\n", g_warnings);
      return 1;
    }
    return 0;
  }

  if (forced) ob::ui::AppearanceMonitor::shared().setOverride(*forced);
  QQuickWindow window;
  QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
  auto* item = qobject_cast<QQuickItem*>(component.create());
  if (!item) {
    std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    return 1;
  }
  item->setProperty("page", parser.value(QStringLiteral("page")));
  item->setParentItem(window.contentItem());
  window.resize(qCeil(item->width()), qCeil(item->height()));
  window.setTitle(QStringLiteral("Ombrix UI gallery"));
  window.show();
  return app.exec();
}
