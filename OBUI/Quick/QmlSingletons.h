#pragma once
// The design system offered to QML as the module Ombrix.UI:
//   Tokens       metrics and palette          Tokens.spacing.size120, Tokens.brandColor.primary600
//   Theme        appearance and typography    Theme.isDark, Theme.typography.body3 (a font)
//   OBColor      semantic colours             OBColor.Text.primary, OBColor.Drive.EmptyState.icon
//   ToastManager the toast list as a model    ToastManager.showSuccess("Saved", "")
// Colours follow the shared AppearanceMonitor: dynamic ones change when the desktop's
// appearance does, stored and fixed ones never move. GUI thread only.

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQmlPropertyMap>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "OBCore/Concurrency/Observable.h"
#include "OBUI/Color/Color.h"
#include "OBUI/Toast/OBToastManager.h"

class QQmlEngine;
class QJSEngine;

namespace ob::ui {

class AppearanceMonitor;

QColor toQColor(const Rgba& c);

class TokensSingleton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Tokens)
  QML_SINGLETON
  Q_PROPERTY(QVariantMap spacing READ spacing CONSTANT)
  Q_PROPERTY(QVariantMap corner READ corner CONSTANT)
  Q_PROPERTY(QVariantMap stroke READ stroke CONSTANT)
  Q_PROPERTY(QVariantMap sizeHeight READ sizeHeight CONSTANT)
  Q_PROPERTY(QVariantMap fontSize READ fontSize CONSTANT)
  Q_PROPERTY(QVariantMap fontWeight READ fontWeight CONSTANT)
  Q_PROPERTY(QVariantMap cellSize READ cellSize CONSTANT)
  Q_PROPERTY(QVariantMap dialogSize READ dialogSize CONSTANT)
  Q_PROPERTY(QVariantMap brandColor READ brandColor CONSTANT)
  Q_PROPERTY(QVariantMap depth READ depth CONSTANT)

 public:
  explicit TokensSingleton(QObject* parent = nullptr);
  QVariantMap spacing() const { return spacing_; }
  QVariantMap corner() const { return corner_; }
  QVariantMap stroke() const { return stroke_; }
  QVariantMap sizeHeight() const { return sizeHeight_; }
  QVariantMap fontSize() const { return fontSize_; }
  QVariantMap fontWeight() const { return fontWeight_; }
  QVariantMap cellSize() const { return cellSize_; }
  QVariantMap dialogSize() const { return dialogSize_; }
  QVariantMap brandColor() const { return brandColor_; }
  QVariantMap depth() const { return depth_; }

 private:
  QVariantMap spacing_, corner_, stroke_, sizeHeight_, fontSize_, fontWeight_, cellSize_, dialogSize_, brandColor_, depth_;
};

class ThemeSingleton : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Theme)
  QML_SINGLETON
  Q_PROPERTY(bool isDark READ isDark NOTIFY isDarkChanged)
  Q_PROPERTY(QVariantMap typography READ typography CONSTANT)
  Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
  Q_PROPERTY(QColor textFontColor READ textFontColor NOTIFY isDarkChanged)
  Q_PROPERTY(QColor backgroundColor READ backgroundColor NOTIFY isDarkChanged)

 public:
  explicit ThemeSingleton(QObject* parent = nullptr);
  static ThemeSingleton* create(QQmlEngine*, QJSEngine*);
  bool isDark() const;
  QVariantMap typography() const { return typography_; }
  QString fontFamily() const;
  QColor textFontColor() const;
  QColor backgroundColor() const;
  /// The application font of `size` points and a weight name ("bold", "medium", ...).
  Q_INVOKABLE QFont appFont(double size, const QString& weight) const;

 signals:
  void isDarkChanged();

 private:
  QPointer<AppearanceMonitor> monitor_;
  QVariantMap typography_;
};

/// Nested read-only maps of the semantic colours. A QML write is refused.
class OBColorSingleton : public QQmlPropertyMap {
  Q_OBJECT
  QML_NAMED_ELEMENT(OBColor)
  QML_SINGLETON

 public:
  explicit OBColorSingleton(QObject* parent = nullptr);
  static OBColorSingleton* create(QQmlEngine*, QJSEngine*);
  /// The colour of a dotted name as now shown, invalid for an unknown name.
  Q_INVOKABLE QColor color(const QString& name) const;

 protected:
  QVariant updateValue(const QString& key, const QVariant& input) override;

 private:
  void refill(bool initial);
  QPointer<AppearanceMonitor> monitor_;
};

class ToastListModel : public QAbstractListModel {
  Q_OBJECT
  QML_NAMED_ELEMENT(ToastManager)
  QML_SINGLETON
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  enum Role { IdRole = Qt::UserRole + 1, StyleRole, MessageRole, TitleRole, ImageRole, DismissibleRole, TargetRole, HasTargetRole };
  explicit ToastListModel(OBToastManager& manager, QObject* parent = nullptr);
  static ToastListModel* create(QQmlEngine*, QJSEngine*);
  /// The manager the QML singleton shows (default: OBToastManager::shared()).
  static void setSingletonManager(OBToastManager* manager);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  int count() const { return static_cast<int>(list_.size()); }

  Q_INVOKABLE void showSuccess(const QString& message, const QString& title = {}, const QString& target = {});
  Q_INVOKABLE void showError(const QString& message, const QString& title = {}, const QString& target = {});
  Q_INVOKABLE void showWarning(const QString& message, const QString& title = {}, const QString& target = {});
  Q_INVOKABLE void showInfo(const QString& message, const QString& title = {}, const QString& target = {});
  Q_INVOKABLE void dismiss(const QString& id);
  /// An empty target removes every toast.
  Q_INVOKABLE void dismissAll(const QString& target = {});

 signals:
  void countChanged();

 private:
  OBToastManager& manager_;
  OBToastManager::List list_;
  Subscription subscription_;
};

}  // namespace ob::ui
