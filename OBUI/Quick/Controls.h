#pragma once
// The C++ half of the controls of Ombrix.UI: each control's look resolved from its token set
// for its state, the decisions of the drop-downs and toast containers, the cursor switch,
// the one open popup list, icons and painted shadows. GUI thread only.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickImageProvider>
#include <QQuickPaintedItem>
#include <QSortFilterProxyModel>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "OBUI/Controls/ButtonLook.h"
#include "OBUI/Toast/OBToastTokenSet.h"

class QQmlEngine;

namespace ob::ui {

/// The button's look for its style, size and state, following the appearance.
class ButtonLookObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ButtonLook)
  // Style and size cases, capitalised as QML requires.
 public:
  enum Style {
    Primary, Secondary, Dashed, Text, Link, Tonal1, DangerousPrimary, DangerousSecondary, DangerousDashed,
    DangerousText, SquarePrimary, SquareSecondary, SquareDashed, CirclePrimary, CircleSecondary, CircleDashed,
    CtaPrimary, CtaDangerous
  };
  Q_ENUM(Style)
  enum Size { Custom, Large, Medium, Small, XSmall };
  Q_ENUM(Size)

 private:
  Q_PROPERTY(Style style MEMBER style_ NOTIFY inputChanged)
  Q_PROPERTY(Size size MEMBER size_ NOTIFY inputChanged)
  Q_PROPERTY(qreal customSizeHeight MEMBER customSizeHeight_ NOTIFY inputChanged)
  Q_PROPERTY(bool enabled MEMBER enabled_ NOTIFY inputChanged)
  Q_PROPERTY(bool pressed MEMBER pressed_ NOTIFY inputChanged)
  Q_PROPERTY(bool hovered MEMBER hovered_ NOTIFY inputChanged)
  Q_PROPERTY(bool active MEMBER active_ NOTIFY inputChanged)
  // An invalid colour or a negative length: no custom value.
  Q_PROPERTY(QColor customTitleColor MEMBER customTitleColor_ NOTIFY inputChanged)
  Q_PROPERTY(QColor customBackgroundHoverColor MEMBER customBackgroundHoverColor_ NOTIFY inputChanged)
  Q_PROPERTY(QColor customBackgroundColor MEMBER customBackgroundColor_ NOTIFY inputChanged)
  Q_PROPERTY(QColor customBorderColor MEMBER customBorderColor_ NOTIFY inputChanged)
  Q_PROPERTY(qreal customCornerRadius MEMBER customCornerRadius_ NOTIFY inputChanged)
  Q_PROPERTY(qreal customHorizontalPadding MEMBER customHorizontalPadding_ NOTIFY inputChanged)
  Q_PROPERTY(qreal customVerticalPadding MEMBER customVerticalPadding_ NOTIFY inputChanged)
  Q_PROPERTY(qreal customImageSize MEMBER customImageSize_ NOTIFY inputChanged)
  Q_PROPERTY(QFont customFont MEMBER customFont_ NOTIFY inputChanged)
  Q_PROPERTY(bool hasCustomFont MEMBER hasCustomFont_ NOTIFY inputChanged)

  Q_PROPERTY(QColor background READ background NOTIFY lookChanged)
  Q_PROPERTY(QColor border READ border NOTIFY lookChanged)
  Q_PROPERTY(qreal borderWidth READ borderWidth NOTIFY lookChanged)
  Q_PROPERTY(QColor titleColor READ titleColor NOTIFY lookChanged)
  Q_PROPERTY(QColor contentColor READ contentColor NOTIFY lookChanged)
  Q_PROPERTY(QFont font READ font NOTIFY lookChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius NOTIFY lookChanged)
  Q_PROPERTY(QVariantList dashPattern READ dashPattern NOTIFY lookChanged)
  Q_PROPERTY(qreal height READ height NOTIFY lookChanged)
  Q_PROPERTY(qreal padding READ padding NOTIFY lookChanged)
  Q_PROPERTY(qreal spacing READ spacing NOTIFY lookChanged)
  Q_PROPERTY(qreal horizontalPadding READ horizontalPadding NOTIFY lookChanged)
  Q_PROPERTY(qreal verticalPadding READ verticalPadding NOTIFY lookChanged)
  Q_PROPERTY(qreal imageSize READ imageSize NOTIFY lookChanged)
  Q_PROPERTY(qreal scale READ scale NOTIFY lookChanged)

 public:
  explicit ButtonLookObject(QObject* parent = nullptr);
  QColor background() const;
  QColor border() const;
  qreal borderWidth() const { return look_.borderWidth; }
  QColor titleColor() const;
  QColor contentColor() const;
  QFont font() const;
  qreal cornerRadius() const { return look_.cornerRadius; }
  QVariantList dashPattern() const;
  qreal height() const { return look_.height; }
  qreal padding() const { return look_.padding; }
  qreal spacing() const { return look_.spacing; }
  qreal horizontalPadding() const { return look_.horizontalPadding; }
  qreal verticalPadding() const { return look_.verticalPadding; }
  qreal imageSize() const { return look_.imageSize; }
  qreal scale() const { return look_.scale; }

 signals:
  void inputChanged();
  void lookChanged();

 private:
  void update();
  QColor shown(const Color& c) const;

  Style style_ = Primary;
  Size size_ = Medium;
  qreal customSizeHeight_ = 0;
  bool enabled_ = true, pressed_ = false, hovered_ = false, active_ = false;
  QColor customTitleColor_, customBackgroundHoverColor_, customBackgroundColor_, customBorderColor_;
  qreal customCornerRadius_ = -1, customHorizontalPadding_ = -1, customVerticalPadding_ = -1, customImageSize_ = -1;
  QFont customFont_;
  bool hasCustomFont_ = false;
  OBButtonTokenSet tokens_;
  ButtonLook look_;
};

/// The toast card's look for its style (the model's style name) and hover, size medium.
class ToastLookObject : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ToastLook)
  Q_PROPERTY(QString style MEMBER style_ NOTIFY inputChanged)
  Q_PROPERTY(bool hovered MEMBER hovered_ NOTIFY inputChanged)
  Q_PROPERTY(QColor background READ background NOTIFY lookChanged)
  Q_PROPERTY(QColor border READ border NOTIFY lookChanged)
  Q_PROPERTY(qreal borderWidth READ borderWidth NOTIFY lookChanged)
  Q_PROPERTY(QColor textColor READ textColor NOTIFY lookChanged)
  Q_PROPERTY(QColor iconColor READ iconColor NOTIFY lookChanged)
  Q_PROPERTY(QFont titleFont READ titleFont NOTIFY lookChanged)
  Q_PROPERTY(QFont messageFont READ messageFont NOTIFY lookChanged)
  Q_PROPERTY(qreal iconSize READ iconSize NOTIFY lookChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius NOTIFY lookChanged)
  Q_PROPERTY(qreal horizontalPadding READ horizontalPadding NOTIFY lookChanged)
  Q_PROPERTY(qreal verticalPadding READ verticalPadding NOTIFY lookChanged)
  Q_PROPERTY(qreal spacing READ spacing NOTIFY lookChanged)
  Q_PROPERTY(qreal contentSpacing READ contentSpacing NOTIFY lookChanged)
  Q_PROPERTY(qreal dismissButtonSize READ dismissButtonSize NOTIFY lookChanged)
  Q_PROPERTY(QColor shadowColor READ shadowColor NOTIFY lookChanged)
  Q_PROPERTY(qreal shadowRadius READ shadowRadius NOTIFY lookChanged)
  Q_PROPERTY(qreal shadowOffsetX READ shadowOffsetX NOTIFY lookChanged)
  Q_PROPERTY(qreal shadowOffsetY READ shadowOffsetY NOTIFY lookChanged)
  Q_PROPERTY(QString iconName READ iconName NOTIFY lookChanged)

 public:
  explicit ToastLookObject(QObject* parent = nullptr);
  QColor background() const { return color(hovered_ ? OBToastToken::backgroundHoverColor : OBToastToken::backgroundColor); }
  QColor border() const { return color(OBToastToken::borderColor); }
  qreal borderWidth() const { return number(OBToastToken::borderWidth); }
  QColor textColor() const { return color(OBToastToken::textColor); }
  QColor iconColor() const { return color(OBToastToken::iconColor); }
  QFont titleFont() const;
  QFont messageFont() const;
  qreal iconSize() const { return number(OBToastToken::iconSize); }
  qreal cornerRadius() const { return number(OBToastToken::cornerRadius); }
  qreal horizontalPadding() const { return number(OBToastToken::horizontalPadding); }
  qreal verticalPadding() const { return number(OBToastToken::verticalPadding); }
  qreal spacing() const { return number(OBToastToken::spacing); }
  qreal contentSpacing() const { return number(OBToastToken::contentSpacing); }
  qreal dismissButtonSize() const { return number(OBToastToken::dismissButtonSize); }
  QColor shadowColor() const;
  qreal shadowRadius() const { return number(OBToastToken::shadowRadius); }
  qreal shadowOffsetX() const { return number(OBToastToken::shadowOffsetX); }
  qreal shadowOffsetY() const { return number(OBToastToken::shadowOffsetY); }
  QString iconName() const;

 signals:
  void inputChanged();
  void lookChanged();

 private:
  OBToastStyle toastStyle() const;
  QColor color(OBToastToken t) const;
  qreal number(OBToastToken t) const { return tokens_[t].floatValue(); }
  QString style_ = QStringLiteral("information");
  bool hovered_ = false;
  OBToastTokenSet tokens_;
};

/// The toasts of the shared list meant for one container (see visibleToasts).
class ToastFilterModel : public QSortFilterProxyModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(ToastFilter)
  // None (undefined) for an untargeted container.
  Q_PROPERTY(QVariant target READ target WRITE setTarget NOTIFY targetChanged)

 public:
  explicit ToastFilterModel(QObject* parent = nullptr);
  QVariant target() const { return target_ ? QVariant(QString::fromStdString(*target_)) : QVariant(); }
  void setTarget(const QVariant& t);

 signals:
  void targetChanged();

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

 private:
  std::optional<std::string> target_;
};

/// Decisions of the controls offered to QML. Options are {id, text, color} objects.
class ControlLogicSingleton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(ControlLogic)
  QML_SINGLETON

 public:
  explicit ControlLogicSingleton(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE QString shownText(const QVariantList& options, const QVariant& selected) const;
  Q_INVOKABLE int selectedRow(const QVariantList& options, const QVariant& selected) const;
  /// Top-left corner of a popup list in `visible`'s coordinates (an empty `visible`: none).
  Q_INVOKABLE QPointF popupPosition(const QRectF& field, qreal listWidth, qreal listHeight, const QRectF& visible) const;
  /// The spinner's eight capsules: {x, y, width, height, angle, opacity}, (x, y) the centre.
  Q_INVOKABLE QVariantList spinnerCapsules(qreal size, qreal lineWidth) const;
};

/// Scales every animation of the controls: 1 normally, 0 in image tests (no in-between frames).
/// Every instance QML makes shows the one process-wide value of `shared()`.
class MotionSingleton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Motion)
  QML_SINGLETON
  Q_PROPERTY(qreal factor READ factor WRITE setFactor NOTIFY factorChanged)

 public:
  explicit MotionSingleton(QObject* parent = nullptr);
  static MotionSingleton* create(QQmlEngine*, QJSEngine*);
  static MotionSingleton& shared();
  qreal factor() const;
  void setFactor(qreal f);

 signals:
  void factorChanged();
};

/// Suspends the pointing-hand cursor while a modal backdrop covers the window. Every instance
/// QML makes shows the one process-wide switch of `shared()`.
class CursorBlockerSingleton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(CursorBlocker)
  QML_SINGLETON
  Q_PROPERTY(bool blocking READ blocking WRITE setBlocking NOTIFY blockingChanged)

 public:
  explicit CursorBlockerSingleton(QObject* parent = nullptr);
  static CursorBlockerSingleton* create(QQmlEngine*, QJSEngine*);
  static CursorBlockerSingleton& shared();
  bool blocking() const;
  void setBlocking(bool b);

 signals:
  void blockingChanged();
};

/// Keeps the one open popup list of the application. Opening another closes the first
/// without its dismissal callback (its `closeQuietly()` runs).
class PopupDropdownHelperSingleton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(PopupDropdownHelper)
  QML_SINGLETON
  Q_PROPERTY(QObject* current READ current NOTIFY currentChanged)

 public:
  explicit PopupDropdownHelperSingleton(QObject* parent = nullptr) : QObject(parent) {}
  static PopupDropdownHelperSingleton* create(QQmlEngine*, QJSEngine*);
  QObject* current() const { return current_; }
  Q_INVOKABLE void show(QObject* popup);
  Q_INVOKABLE void dismiss();
  /// Forgets `popup` when it is the open one (it closed by itself).
  Q_INVOKABLE void release(QObject* popup);

 signals:
  void currentChanged();

 private:
  QPointer<QObject> current_;
};

/// The module's icons by name ("ic_toast_success", "ic_checkmark", ...), drawn as templates:
/// the artwork's shape filled with `tint`. An unknown name logs once and draws nothing.
QImage renderIcon(const QString& name, QSize size, const QColor& tint);

/// `image://obicon/<name>?tint=<colour>`.
class IconImageProvider : public QQuickImageProvider {
 public:
  IconImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

/// Makes the module's QML components and image provider available to an engine.
void installControls(QQmlEngine& engine);

/// An icon item: the named artwork, tinted, at the item's size.
class IconItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(OBIcon)
  Q_PROPERTY(QString name MEMBER name_ NOTIFY changed)
  Q_PROPERTY(QColor tint MEMBER tint_ NOTIFY changed)

 public:
  explicit IconItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString name_;
  QColor tint_ = Qt::black;
};

/// A blurred rounded rectangle under a card or a list (the software renderer runs no
/// shader effects). The item is the card's rectangle; the shadow spills `radius` past it.
class ShadowItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(BoxShadow)
  Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)
  Q_PROPERTY(qreal radius MEMBER radius_ NOTIFY changed)
  Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius_ NOTIFY changed)
  Q_PROPERTY(qreal offsetX MEMBER offsetX_ NOTIFY changed)
  Q_PROPERTY(qreal offsetY MEMBER offsetY_ NOTIFY changed)

 public:
  explicit ShadowItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QColor color_ = QColor(0, 0, 0, 33);
  qreal radius_ = 6, cornerRadius_ = 0, offsetX_ = 0, offsetY_ = 2;
};

}  // namespace ob::ui
