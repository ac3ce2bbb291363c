#include "OBUI/Quick/Controls.h"

#include <QFile>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QSet>
#include <QSvgRenderer>
#include <QUrlQuery>
#include <algorithm>
#include <cmath>

#include "OBUI/Controls/Dropdown.h"
#include "OBUI/Controls/Spinner.h"
#include "OBUI/Controls/ToastFilter.h"
#include "OBUI/Quick/AppearanceMonitor.h"
#include "OBUI/Quick/FontChooser.h"
#include "OBUI/Quick/QmlSingletons.h"

Q_LOGGING_CATEGORY(lcControls, "ombrix.ui.controls")

namespace ob::ui {

namespace {

Appearance currentAppearance() { return AppearanceMonitor::shared().appearance(); }

std::optional<Color> fromQColor(const QColor& c) {
  if (!c.isValid()) return std::nullopt;
  return Color::fixed({c.redF(), c.greenF(), c.blueF(), c.alphaF()});
}

std::optional<double> length(qreal v) { return v >= 0 ? std::optional<double>(v) : std::nullopt; }

}  // namespace

// --- Button -------------------------------------------------------------------------------

ButtonLookObject::ButtonLookObject(QObject* parent)
    : QObject(parent),
      tokens_([this] { return static_cast<OBButtonStyle>(style_); },
              [this]() -> OBButtonSize {
                switch (size_) {
                  case Custom: return button_size::Custom{0, customSizeHeight_};
                  case Large: return button_size::Large{};
                  case Small: return button_size::Small{};
                  case XSmall: return button_size::XSmall{};
                  case Medium: break;
                }
                return button_size::Medium{};
              }) {
  connect(this, &ButtonLookObject::inputChanged, this, &ButtonLookObject::update);
  connect(&AppearanceMonitor::shared(), &AppearanceMonitor::isDarkChanged, this, &ButtonLookObject::lookChanged);
  update();
}

void ButtonLookObject::update() {
  ButtonCustom c;
  c.titleColor = fromQColor(customTitleColor_);
  c.backgroundHoverColor = fromQColor(customBackgroundHoverColor_);
  c.backgroundColor = fromQColor(customBackgroundColor_);
  c.borderColor = fromQColor(customBorderColor_);
  c.cornerRadius = length(customCornerRadius_);
  c.horizontalPadding = length(customHorizontalPadding_);
  c.verticalPadding = length(customVerticalPadding_);
  c.imageSize = length(customImageSize_);
  look_ = resolveButton(tokens_, ButtonState{enabled_, pressed_, hovered_, active_}, c);
  emit lookChanged();
}

QColor ButtonLookObject::shown(const Color& c) const { return toQColor(c.resolve(currentAppearance())); }
QColor ButtonLookObject::background() const { return shown(look_.background); }
QColor ButtonLookObject::border() const { return shown(look_.border); }
QColor ButtonLookObject::titleColor() const { return shown(look_.titleColor); }
QColor ButtonLookObject::contentColor() const { return shown(look_.contentColor); }
QFont ButtonLookObject::font() const { return hasCustomFont_ ? customFont_ : FontChooser::toQFont(look_.font); }

QVariantList ButtonLookObject::dashPattern() const {
  QVariantList out;
  if (!look_.dashed) return out;  // solid
  for (double d : look_.dashPattern) out << d;
  return out;
}

// --- Toast --------------------------------------------------------------------------------

ToastLookObject::ToastLookObject(QObject* parent)
    : QObject(parent), tokens_([this] { return toastStyle(); }, [] { return OBToastSize{toast_size::Medium{}}; }) {
  connect(this, &ToastLookObject::inputChanged, this, &ToastLookObject::lookChanged);
  connect(&AppearanceMonitor::shared(), &AppearanceMonitor::isDarkChanged, this, &ToastLookObject::lookChanged);
}

OBToastStyle ToastLookObject::toastStyle() const {
  for (OBToastStyle s : allCases<OBToastStyle>()) {
    if (style_ == QLatin1String(tokenName(s).data(), static_cast<int>(tokenName(s).size()))) return s;
  }
  return OBToastStyle::information;
}

QColor ToastLookObject::color(OBToastToken t) const { return toQColor(tokens_[t].uiColor().resolve(currentAppearance())); }
QFont ToastLookObject::titleFont() const { return FontChooser::toQFont(tokens_[OBToastToken::titleFont].uiFont()); }
QFont ToastLookObject::messageFont() const { return FontChooser::toQFont(tokens_[OBToastToken::messageFont].uiFont()); }

QColor ToastLookObject::shadowColor() const {
  QColor c = color(OBToastToken::shadowColor);
  c.setAlphaF(c.alphaF() * std::clamp(number(OBToastToken::shadowOpacity), 0.0, 1.0));
  return c;
}

QString ToastLookObject::iconName() const {
  switch (toastStyle()) {
    case OBToastStyle::success: return QStringLiteral("ic_toast_success");
    case OBToastStyle::error: return QStringLiteral("ic_toast_error");
    case OBToastStyle::warning: return QStringLiteral("ic_toast_warning");
    default: return QStringLiteral("ic_toast_info");
  }
}

ToastFilterModel::ToastFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void ToastFilterModel::setTarget(const QVariant& t) {
  std::optional<std::string> next;
  if (t.isValid() && !t.isNull()) next = t.toString().toStdString();
  if (next == target_) return;
  target_ = std::move(next);
  invalidateFilter();
  emit targetChanged();
}

bool ToastFilterModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
  const QModelIndex i = sourceModel()->index(row, 0, parent);
  ToastItem item;
  if (sourceModel()->data(i, ToastListModel::HasTargetRole).toBool()) {
    item.target = sourceModel()->data(i, ToastListModel::TargetRole).toString().toStdString();
  }
  return !visibleToasts({item}, target_).empty();
}

// --- Drop-downs ---------------------------------------------------------------------------

namespace {
std::vector<DropdownOption> toOptions(const QVariantList& list) {
  std::vector<DropdownOption> out;
  for (const QVariant& v : list) {
    const QVariantMap m = v.toMap();
    out.push_back({m.value(QStringLiteral("id")).toString().toStdString(), m.value(QStringLiteral("text")).toString().toStdString()});
  }
  return out;
}
std::optional<DropdownOption> toOption(const QVariant& v) {
  if (!v.isValid() || v.isNull()) return std::nullopt;
  const QVariantMap m = v.toMap();
  if (m.isEmpty()) return std::nullopt;
  return DropdownOption{m.value(QStringLiteral("id")).toString().toStdString(),
                        m.value(QStringLiteral("text")).toString().toStdString()};
}
}  // namespace

QString ControlLogicSingleton::shownText(const QVariantList& options, const QVariant& selected) const {
  return QString::fromStdString(dropdownShownText(toOptions(options), toOption(selected)));
}

int ControlLogicSingleton::selectedRow(const QVariantList& options, const QVariant& selected) const {
  const auto sel = toOption(selected);
  return dropdownSelectedRow(toOptions(options), sel ? std::optional(sel->id) : std::nullopt);
}

QPointF ControlLogicSingleton::popupPosition(const QRectF& field, qreal w, qreal h, const QRectF& visible) const {
  std::optional<RectF> v;
  if (!visible.isEmpty()) v = RectF{visible.x(), visible.y(), visible.width(), visible.height()};
  const PointF p = ob::ui::popupPosition({field.x(), field.y(), field.width(), field.height()}, w, h, v);
  return {p.x, p.y};
}

QVariantList ControlLogicSingleton::spinnerCapsules(qreal size, qreal lineWidth) const {
  QVariantList out;
  for (const SpinnerCapsule& k : ob::ui::spinnerCapsules(size, lineWidth)) {
    out << QVariantMap{{QStringLiteral("x"), k.centerX},       {QStringLiteral("y"), k.centerY},
                       {QStringLiteral("width"), k.width},     {QStringLiteral("height"), k.height},
                       {QStringLiteral("angle"), k.angleDegrees}, {QStringLiteral("opacity"), k.opacity}};
  }
  return out;
}

// --- Cursor and popup list ----------------------------------------------------------------

namespace {
// Process-wide values behind the QML singletons; each instance forwards to these.
struct SharedSwitches {
  qreal motion = 1;
  bool blocking = false;
  MotionSingleton* motionHub = nullptr;
  CursorBlockerSingleton* blockerHub = nullptr;
};
SharedSwitches& switches() {
  static SharedSwitches s;
  return s;
}
}  // namespace

MotionSingleton::MotionSingleton(QObject* parent) : QObject(parent) {
  if (auto* hub = switches().motionHub) connect(hub, &MotionSingleton::factorChanged, this, &MotionSingleton::factorChanged);
}
MotionSingleton& MotionSingleton::shared() {
  if (!switches().motionHub) switches().motionHub = new MotionSingleton;
  return *switches().motionHub;
}
MotionSingleton* MotionSingleton::create(QQmlEngine*, QJSEngine*) {
  shared();
  return new MotionSingleton;
}
qreal MotionSingleton::factor() const { return switches().motion; }
void MotionSingleton::setFactor(qreal f) {
  if (f == switches().motion) return;
  switches().motion = f;
  emit shared().factorChanged();
}

CursorBlockerSingleton::CursorBlockerSingleton(QObject* parent) : QObject(parent) {
  if (auto* hub = switches().blockerHub) connect(hub, &CursorBlockerSingleton::blockingChanged, this, &CursorBlockerSingleton::blockingChanged);
}
CursorBlockerSingleton& CursorBlockerSingleton::shared() {
  if (!switches().blockerHub) switches().blockerHub = new CursorBlockerSingleton;
  return *switches().blockerHub;
}
CursorBlockerSingleton* CursorBlockerSingleton::create(QQmlEngine*, QJSEngine*) {
  shared();
  return new CursorBlockerSingleton;
}
bool CursorBlockerSingleton::blocking() const { return switches().blocking; }
void CursorBlockerSingleton::setBlocking(bool b) {
  if (b == switches().blocking) return;
  switches().blocking = b;
  emit shared().blockingChanged();
}

PopupDropdownHelperSingleton* PopupDropdownHelperSingleton::create(QQmlEngine*, QJSEngine*) {
  static auto* s = new PopupDropdownHelperSingleton;
  QQmlEngine::setObjectOwnership(s, QQmlEngine::CppOwnership);
  return s;
}

void PopupDropdownHelperSingleton::show(QObject* popup) {
  if (current_ && current_ != popup) QMetaObject::invokeMethod(current_, "closeQuietly");
  current_ = popup;
  emit currentChanged();
}

void PopupDropdownHelperSingleton::dismiss() {
  if (!current_) return;
  QPointer<QObject> p = current_;
  current_ = nullptr;
  QMetaObject::invokeMethod(p, "closeQuietly");
  emit currentChanged();
}

void PopupDropdownHelperSingleton::release(QObject* popup) {
  if (current_ != popup) return;
  current_ = nullptr;
  emit currentChanged();
}

// --- Icons --------------------------------------------------------------------------------

QImage renderIcon(const QString& name, QSize size, const QColor& tint) {
  if (size.isEmpty()) size = QSize(16, 16);
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  static QSet<QString> warned;
  QSvgRenderer svg(QStringLiteral(":/qt/qml/Ombrix/UI/icons/%1.svg").arg(name));
  if (!svg.isValid()) {
    if (!warned.contains(name)) {
      warned.insert(name);
      qCWarning(lcControls) << "no icon named" << name;
    }
    return out;
  }
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(out.rect(), tint);
  return out;
}

QImage IconImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const int q = id.indexOf(QLatin1Char('?'));
  const QString name = q < 0 ? id : id.left(q);
  QColor tint(Qt::black);
  if (q >= 0) {
    const QUrlQuery query(id.mid(q + 1));
    const QColor c(query.queryItemValue(QStringLiteral("tint"), QUrl::FullyDecoded));
    if (c.isValid()) tint = c;
  }
  QImage img = renderIcon(name, requestedSize.isValid() ? requestedSize : QSize(24, 24), tint);
  if (size) *size = img.size();
  return img;
}

void installControls(QQmlEngine& engine) {
  // Qt 6.4 does not look in the resources of modules built into the program by default.
  if (!engine.importPathList().contains(QStringLiteral("qrc:/qt/qml"))) engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  if (!engine.imageProvider(QStringLiteral("obicon"))) engine.addImageProvider(QStringLiteral("obicon"), new IconImageProvider);
}

IconItem::IconItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &IconItem::changed, this, [this] { QQuickItem::update(); });
}

void IconItem::paint(QPainter* painter) {
  const QSize s(qCeil(width()), qCeil(height()));
  if (s.isEmpty() || name_.isEmpty()) return;
  painter->drawImage(QPointF(0, 0), renderIcon(name_, s, tint_));
}

// --- Shadow -------------------------------------------------------------------------------

ShadowItem::ShadowItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &ShadowItem::changed, this, [this] { QQuickItem::update(); });
}

namespace {
// Three box blurs approximate a Gaussian; on the alpha channel only.
void boxBlur(QImage& a, int r) {
  if (r <= 0) return;
  const int w = a.width(), h = a.height();
  std::vector<int> line(std::max(w, h));
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < h; ++y) {
      uchar* row = a.scanLine(y);
      for (int x = 0; x < w; ++x) line[x] = row[x];
      int sum = 0;
      for (int x = -r; x <= r; ++x) sum += line[std::clamp(x, 0, w - 1)];
      for (int x = 0; x < w; ++x) {
        row[x] = static_cast<uchar>(sum / (2 * r + 1));
        sum += line[std::clamp(x + r + 1, 0, w - 1)] - line[std::clamp(x - r, 0, w - 1)];
      }
    }
    for (int x = 0; x < w; ++x) {
      for (int y = 0; y < h; ++y) line[y] = a.scanLine(y)[x];
      int sum = 0;
      for (int y = -r; y <= r; ++y) sum += line[std::clamp(y, 0, h - 1)];
      for (int y = 0; y < h; ++y) {
        a.scanLine(y)[x] = static_cast<uchar>(sum / (2 * r + 1));
        sum += line[std::clamp(y + r + 1, 0, h - 1)] - line[std::clamp(y - r, 0, h - 1)];
      }
    }
  }
}
}  // namespace

void ShadowItem::paint(QPainter* painter) {
  const int w = qCeil(width()), h = qCeil(height());
  if (w <= 0 || h <= 0) return;
  const qreal margin = std::ceil(radius_ * 2);
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(margin + offsetX_, margin + offsetY_, w - 2 * margin, h - 2 * margin), cornerRadius_,
                      cornerRadius_);
  }
  boxBlur(mask, static_cast<int>(std::lround(radius_ / 2)));
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  out.fill(color_);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  p.drawImage(0, 0, mask);
  p.end();
  painter->drawImage(0, 0, out);
}

}  // namespace ob::ui
