#include "OBUI/Quick/QmlSingletons.h"

#include <QQmlEngine>
#include <QSizeF>
#include <QStringList>

#include "OBUI/Color/OBColor.h"
#include "OBUI/Quick/AppearanceMonitor.h"
#include "OBUI/Quick/FontChooser.h"
#include "OBUI/Theme/OBTheme.h"
#include "OBUI/Tokens/OBTokens.h"

namespace ob::ui {

QColor toQColor(const Rgba& c) { return QColor::fromRgbF(float(c.r), float(c.g), float(c.b), float(c.a)); }

namespace {

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

template <class E, class F>
QVariantMap mapOf(F value) {
  QVariantMap m;
  for (E e : allCases<E>()) m.insert(qs(tokenName(e)), value(e));
  return m;
}

// The weight a token names, as CSS numbers it (no lighter step here).
int namedCssWeight(FontWeight w) {
  switch (w) {
    case FontWeight::ultraLight: return 100;
    case FontWeight::thin: return 100;
    case FontWeight::light: return 300;
    case FontWeight::regular: return 400;
    case FontWeight::medium: return 500;
    case FontWeight::semibold: return 600;
    case FontWeight::bold: return 700;
    case FontWeight::heavy: return 800;
    case FontWeight::black: return 900;
  }
  return 400;
}

std::optional<FontWeight> weightNamed(const QString& name) {
  static const std::pair<const char*, FontWeight> names[] = {
      {"ultraLight", FontWeight::ultraLight}, {"thin", FontWeight::thin},   {"light", FontWeight::light},
      {"regular", FontWeight::regular},       {"medium", FontWeight::medium}, {"semibold", FontWeight::semibold},
      {"bold", FontWeight::bold},             {"heavy", FontWeight::heavy}, {"black", FontWeight::black}};
  for (const auto& [n, w] : names) {
    if (name == QLatin1String(n)) return w;
  }
  return std::nullopt;
}

OBToastManager* gToastManager = nullptr;

std::optional<std::string> optionalText(const QString& s) {
  if (s.isEmpty()) return std::nullopt;
  return s.toStdString();
}

}  // namespace

// ---- Tokens

TokensSingleton::TokensSingleton(QObject* parent) : QObject(parent) {
  using T = OBTokens;
  spacing_ = mapOf<T::SpacingToken>([](auto t) { return T::spacing(t); });
  corner_ = mapOf<T::CornerRadiusToken>([](auto t) { return T::corner(t); });
  stroke_ = mapOf<T::StrokeWidthToken>([](auto t) { return T::stroke(t); });
  sizeHeight_ = mapOf<T::SizeHeightToken>([](auto t) { return T::sizeHeight(t); });
  fontSize_ = mapOf<T::FontSizeToken>([](auto t) { return T::fontSize(t); });
  fontWeight_ = mapOf<T::FontWeightToken>([](auto t) { return namedCssWeight(T::fontWeight(t)); });
  cellSize_ = mapOf<T::CellSizeToken>([](auto t) {
    const Size s = T::cellSize(t);
    return QSizeF(s.width, s.height);
  });
  dialogSize_ = mapOf<T::DialogSizeToken>([](auto t) {
    const Size s = T::dialogSize(t);
    return QSizeF(s.width, s.height);
  });
  brandColor_ = mapOf<T::BrandColorToken>([](auto t) { return toQColor(T::brandColor(t).light()); });
  depth_ = {{QStringLiteral("Depth0"), Depth::Depth0},
            {QStringLiteral("Depth025"), Depth::Depth025},
            {QStringLiteral("Depth100"), Depth::Depth100}};
}

// ---- Theme

ThemeSingleton::ThemeSingleton(QObject* parent) : QObject(parent), monitor_(&AppearanceMonitor::shared()) {
  connect(monitor_, &AppearanceMonitor::isDarkChanged, this, &ThemeSingleton::isDarkChanged);
  const QString family = FontChooser::family();
  typography_ = mapOf<OBTheme::TypographyToken>(
      [&](auto t) { return FontChooser::toQFont(OBTheme::shared().font(t), family); });
}

ThemeSingleton* ThemeSingleton::create(QQmlEngine*, QJSEngine*) { return new ThemeSingleton(); }

bool ThemeSingleton::isDark() const { return monitor_ && monitor_->isDark(); }
QString ThemeSingleton::fontFamily() const { return FontChooser::family(); }

QColor ThemeSingleton::textFontColor() const {
  return toQColor(OBTheme::shared().color(OBTheme::ColorToken::textFontColor).resolve(isDark() ? Appearance::dark : Appearance::light));
}
QColor ThemeSingleton::backgroundColor() const {
  return toQColor(OBTheme::shared().color(OBTheme::ColorToken::backgroundColor).resolve(isDark() ? Appearance::dark : Appearance::light));
}

QFont ThemeSingleton::appFont(double size, const QString& weight) const {
  return FontChooser::toQFont(ob::ui::appFont(size, weightNamed(weight).value_or(static_cast<FontWeight>(-1))));
}

// ---- OBColor

OBColorSingleton::OBColorSingleton(QObject* parent) : QQmlPropertyMap(this, parent), monitor_(&AppearanceMonitor::shared()) {
  refill(true);
  connect(monitor_, &AppearanceMonitor::isDarkChanged, this, [this] { refill(false); });
}

OBColorSingleton* OBColorSingleton::create(QQmlEngine*, QJSEngine*) { return new OBColorSingleton(); }

namespace {
// A nested namespace map that refuses writes from QML.
class ReadOnlyMap : public QQmlPropertyMap {
 public:
  explicit ReadOnlyMap(QObject* parent) : QQmlPropertyMap(this, parent) {}

 protected:
  QVariant updateValue(const QString& key, const QVariant&) override { return value(key); }
};
}  // namespace

QVariant OBColorSingleton::updateValue(const QString& key, const QVariant&) { return value(key); }

void OBColorSingleton::refill(bool initial) {
  const Appearance appearance = monitor_ && monitor_->isDark() ? Appearance::dark : Appearance::light;
  const auto rows = OBColor::rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (!initial && row.kind != OBColor::Kind::dynamic) continue;
    const QStringList parts = qs(row.name).split(QLatin1Char('.'));
    QQmlPropertyMap* map = this;
    for (qsizetype p = 0; p + 1 < parts.size(); ++p) {
      auto* child = qobject_cast<QQmlPropertyMap*>(map->value(parts[p]).value<QObject*>());
      if (!child) {
        child = new ReadOnlyMap(map);
        map->insert(parts[p], QVariant::fromValue<QObject*>(child));
      }
      map = child;
    }
    const QColor colour = toQColor(OBColor::colorAt(i).resolve(appearance));
    if (map->value(parts.last()).value<QColor>() != colour || initial) map->insert(parts.last(), colour);
  }
}

QColor OBColorSingleton::color(const QString& name) const {
  const auto c = OBColor::get(name.toStdString());
  if (!c) return {};
  return toQColor(c->resolve(monitor_ && monitor_->isDark() ? Appearance::dark : Appearance::light));
}

// ---- ToastManager

ToastListModel::ToastListModel(OBToastManager& manager, QObject* parent) : QAbstractListModel(parent), manager_(manager) {
  subscription_ = manager_.subscribe([this](const OBToastManager::List& list) {
    const bool countMoved = list.size() != list_.size();
    beginResetModel();
    list_ = list;
    endResetModel();
    if (countMoved) emit countChanged();
  });
}

void ToastListModel::setSingletonManager(OBToastManager* manager) { gToastManager = manager; }

ToastListModel* ToastListModel::create(QQmlEngine*, QJSEngine*) {
  return new ToastListModel(gToastManager ? *gToastManager : OBToastManager::shared());
}

int ToastListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant ToastListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
  const ToastItem& t = list_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case IdRole: return QString::fromStdString(t.id);
    case StyleRole: return qs(tokenName(t.style));
    case MessageRole: return QString::fromStdString(t.message);
    case TitleRole: return QString::fromStdString(t.title.value_or(""));
    case ImageRole: return QString::fromStdString(t.image.value_or(""));
    case DismissibleRole: return t.isDismissible;
    case TargetRole: return QString::fromStdString(t.target.value_or(""));
    case HasTargetRole: return t.target.has_value();
    default: return {};
  }
}

QHash<int, QByteArray> ToastListModel::roleNames() const {
  return {{IdRole, "toastId"},   {StyleRole, "style"},          {MessageRole, "message"}, {TitleRole, "title"},
          {ImageRole, "image"}, {DismissibleRole, "isDismissible"}, {TargetRole, "target"}, {HasTargetRole, "hasTarget"}};
}

void ToastListModel::showSuccess(const QString& m, const QString& title, const QString& target) {
  manager_.showSuccess(m.toStdString(), title.toStdString(), optionalText(target));
}
void ToastListModel::showError(const QString& m, const QString& title, const QString& target) {
  manager_.showError(m.toStdString(), title.toStdString(), optionalText(target));
}
void ToastListModel::showWarning(const QString& m, const QString& title, const QString& target) {
  manager_.showWarning(m.toStdString(), title.toStdString(), optionalText(target));
}
void ToastListModel::showInfo(const QString& m, const QString& title, const QString& target) {
  manager_.showInfo(m.toStdString(), title.toStdString(), optionalText(target));
}
void ToastListModel::dismiss(const QString& id) { manager_.dismiss(id.toStdString()); }
void ToastListModel::dismissAll(const QString& target) { manager_.dismissAll(optionalText(target)); }

}  // namespace ob::ui
