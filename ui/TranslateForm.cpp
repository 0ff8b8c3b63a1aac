/*
 * Applies translation texts to a Qt form by walking dotted property paths. ApplyPropertyPath finds
 * the named child by objectName, then Apply matches each path part against the rows of Table in
 * order: a value row sets text on one Qt class, an object row hands the rest of the path to
 * another object. When no row fits a plain final part, a writable Qt property of that name is
 * tried. TranslateForm reads a language section, applies each line through ApplyPropertyPath, and
 * then sets the language's font on the form and every child widget.
 */
#include "ui/TranslateForm.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnix {
namespace {

// One design property on one kind of Qt object. A value row sets the value
// (at an index when the row is indexed) and answers whether it did; an object
// row answers the object the path continues on (null: the path ends).
struct TPropertyRow {
  // The design property name a path part must equal.
  const char* property;
  // A part with an index matches only rows with this set, a part without one only rows without it.
  bool indexed;
  // Set for value rows and empty for object rows; Apply tells the two apart by whether object is
  // set.
  std::function<bool(QObject&, int index, const QString& value)> set;
  std::function<QObject*(QObject&)> object;
};

// A target of another class answers false, so Apply goes on to a later row.
template <class T>
TPropertyRow Value(const char* property, void (*apply)(T&, const QString&)) {
  return {property, false,
          [apply](QObject& o, int, const QString& v) {
            T* target = qobject_cast<T*>(&o);
            if (target == nullptr) return false;
            apply(*target, v);
            return true;
          },
          nullptr};
}

template <class T>
TPropertyRow Indexed(const char* property, bool (*apply)(T&, int, const QString&)) {
  return {property, true,
          [apply](QObject& o, int index, const QString& v) {
            T* target = qobject_cast<T*>(&o);
            // An index below 0 is refused here; each apply checks the upper end against its own
            // count.
            return target != nullptr && index >= 0 && apply(*target, index, v);
          },
          nullptr};
}

template <class T>
TPropertyRow Object(const char* property, QObject* (*get)(T&)) {
  return {property, false, nullptr, [get](QObject& o) -> QObject* {
            T* target = qobject_cast<T*>(&o);
            return target != nullptr ? get(*target) : nullptr;
          }};
}

// The label that belongs to a field: a label whose buddy it is, or its label
// in a form layout.
QObject* EditLabelOf(QWidget& field) {
  // Buddies are searched across the whole window first, so a buddy label anywhere in the window
  // wins over the form layout's label.
  for (QLabel* label : field.window()->findChildren<QLabel*>()) {
    if (label->buddy() == &field) return label;
  }
  if (QWidget* parent = field.parentWidget()) {
    // Only the parent's own top layout is checked; a field inside a nested form layout finds no
    // label here.
    if (auto* form = qobject_cast<QFormLayout*>(parent->layout()))
      return form->labelForField(&field);
  }
  return nullptr;
}

// Design property -> Qt, most specific kinds first. A new widget kind is one line.
const std::vector<TPropertyRow>& Table() {
  // Rows are tried in order and the first that sets the value wins, so a subclass row must come
  // before its base: QTreeWidget precedes QTreeView, and the generic QWidget Hint and window
  // Caption rows come last.
  static const std::vector<TPropertyRow> rows = {
      Value<QAbstractButton>("Caption", [](QAbstractButton& w, const QString& v) { w.setText(v); }),
      Value<QLabel>("Caption", [](QLabel& w, const QString& v) { w.setText(v); }),
      Value<QGroupBox>("Caption", [](QGroupBox& w, const QString& v) { w.setTitle(v); }),
      Value<QDockWidget>("Caption", [](QDockWidget& w, const QString& v) { w.setWindowTitle(v); }),
      Value<QMenu>("Caption", [](QMenu& w, const QString& v) { w.setTitle(v); }),
      Value<QAction>("Caption", [](QAction& a, const QString& v) { a.setText(v); }),
      Value<QLineEdit>("Text", [](QLineEdit& w, const QString& v) { w.setText(v); }),
      Value<QLabel>("Text", [](QLabel& w, const QString& v) { w.setText(v); }),
      Value<QAction>("Hint", [](QAction& a, const QString& v) { a.setToolTip(v); }),
      Value<QSystemTrayIcon>("Hint", [](QSystemTrayIcon& t, const QString& v) { t.setToolTip(v); }),
      Value<QWidget>("Hint", [](QWidget& w, const QString& v) { w.setToolTip(v); }),
      Indexed<QComboBox>("Items",
                         [](QComboBox& w, int i, const QString& v) {
                           if (i >= w.count()) return false;
                           w.setItemText(i, v);
                           return true;
                         }),
      Indexed<QListWidget>("Items",
                           [](QListWidget& w, int i, const QString& v) {
                             if (i >= w.count()) return false;
                             w.item(i)->setText(v);
                             return true;
                           }),
      Indexed<QTreeWidget>("Columns",
                           [](QTreeWidget& w, int i, const QString& v) {
                             if (i >= w.columnCount()) return false;
                             w.headerItem()->setText(i, v);
                             return true;
                           }),
      Indexed<QTableWidget>("Columns",
                            [](QTableWidget& w, int i, const QString& v) {
                              if (i >= w.columnCount()) return false;
                              if (w.horizontalHeaderItem(i) == nullptr) {
                                // A column without a header item gets a new one, which the table
                                // then owns.
                                w.setHorizontalHeaderItem(i, new QTableWidgetItem());
                              }
                              w.horizontalHeaderItem(i)->setText(v);
                              return true;
                            }),
      Indexed<QTreeView>("Columns",
                         [](QTreeView& w, int i, const QString& v) {
                           // The model decides: one that refuses header data makes this false.
                           return w.model() != nullptr && i < w.model()->columnCount() &&
                                  w.model()->setHeaderData(i, Qt::Horizontal, v);
                         }),
      Indexed<QTabWidget>("Tabs",
                          [](QTabWidget& w, int i, const QString& v) {
                            if (i >= w.count()) return false;
                            w.setTabText(i, v);
                            return true;
                          }),
      Indexed<QTabBar>("Tabs",
                       [](QTabBar& w, int i, const QString& v) {
                         if (i >= w.count()) return false;
                         w.setTabText(i, v);
                         return true;
                       }),
      Object<QWidget>("EditLabel", [](QWidget& w) { return EditLabelOf(w); }),
      // A window's caption is its title; other widgets have none.
      {"Caption", false,
       [](QObject& o, int, const QString& v) {
         auto* w = qobject_cast<QWidget*>(&o);
         if (w == nullptr || !w->isWindow()) return false;
         w->setWindowTitle(v);
         return true;
       },
       nullptr},
  };
  return rows;
}

// One dotted part of a path, with the number from its brackets if it has one.
struct TPart {
  std::string name;
  std::optional<int> index;
};

// "name[index]"; a text between the brackets that is not a number is no index.
TPart ParsePart(std::string_view text) {
  TPart part;
  const size_t bracket = text.find('[');
  if (bracket == std::string_view::npos) {
    part.name = std::string(text);
    return part;
  }
  part.name = std::string(text.substr(0, bracket));
  // Trace: "Items[1]" has its bracket at 5 and size 8, so inner is the single character at 6, "1",
  // giving index 1. "Items[" is too short, and "Items[]" yields an empty inner that is no number,
  // so both keep the name Items with no index.
  if (text.size() >= bracket + 2) {
    const std::string inner(text.substr(bracket + 1, text.size() - bracket - 2));
    bool ok = false;
    const int index = QString::fromStdString(inner).toInt(&ok);
    if (ok) part.index = index;
  }
  return part;
}

// Sets a writable Qt property of the same name (or with its first letter in
// lower case) from the text.
bool SetQtProperty(QObject& target, const std::string& name, const QString& value) {
  std::string lower = name;
  if (!lower.empty())
    lower[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[0])));
  // The first spelling the class has decides: an unwritable or unconvertible property gives false
  // without trying the other. For example, "ReadOnly=true" on a line edit falls back to readOnly,
  // and QVariant turns "true" into a bool.
  for (const std::string& candidate : {name, lower}) {
    const QMetaObject* meta = target.metaObject();
    const int index = meta->indexOfProperty(candidate.c_str());
    if (index < 0) continue;
    QMetaProperty property = meta->property(index);
    if (!property.isWritable()) return false;
    QVariant converted(value);
    if (!converted.convert(property.metaType())) return false;
    return property.write(&target, converted);
  }
  return false;
}

// Resolves the first part of path on target and recurses on the rest.
bool Apply(QObject& target, std::string_view path, const QString& value) {
  const size_t dot = path.find('.');
  const TPart part = ParsePart(path.substr(0, dot));
  const std::string_view rest =
      dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  for (const TPropertyRow& row : Table()) {
    if (part.name != row.property) continue;
    if (row.object) {
      QObject* next = row.object(target);
      if (next == nullptr) continue;  // another row may fit this kind
      // An object row with no more path means its caption: leName.EditLabel sets the label's text
      // through the QLabel Caption row, while leName.EditLabel.Hint would set its tool tip.
      return Apply(*next, rest.empty() ? "Caption" : rest, value);
    }
    // Items[1] matches only indexed rows, a bare Caption only unindexed ones.
    if (row.indexed != part.index.has_value()) continue;
    // An item of a collection continues with its caption only.
    if (!rest.empty() && !(row.indexed && rest == "Caption")) return false;
    // Another kind, or an index past the end: a later row may still fit.
    if (row.set(target, part.index.value_or(0), value)) return true;
  }
  // Nothing in the table fit, so only a plain final part may fall back to a Qt property.
  if (!rest.empty() || part.index) return false;
  return SetQtProperty(target, part.name, value);
}

}  // namespace

bool ApplyPropertyPath(QWidget& form, std::string_view path, const QString& value) {
  const size_t dot = path.find('.');
  const TPart part = ParsePart(path.substr(0, dot));
  std::string_view rest = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  // An empty first part, as in .Caption, means the form itself.
  QObject* target = &form;
  if (!part.name.empty()) {
    // The search covers all descendants and takes the first object with that name.
    target = form.findChild<QObject*>(QString::fromStdString(part.name));
    if (target == nullptr) return false;
  }
  // An item of a component itself is no path Qt forms have.
  if (part.index) return false;
  // A bare control name means its caption: btnOK=OK becomes Apply on the button with "Caption".
  if (rest.empty()) rest = "Caption";
  return Apply(*target, rest, value);
}

void ApplyFormFont(QWidget& form, const THCFontInfo& font) {
  const QString family =
      QString::fromUtf8(font.Name, static_cast<int>(strnlen(font.Name, sizeof font.Name)));
  if (family.isEmpty() && font.Size <= 0) return;
  std::vector<QWidget*> widgets{&form};
  for (QWidget* child : form.findChildren<QWidget*>()) widgets.push_back(child);
  for (QWidget* widget : widgets) {
    // Starting from each widget's own font keeps its weight and style; only family and size
    // change.
    QFont f = widget->font();
    if (!family.isEmpty()) f.setFamily(family);
    if (font.Size > 0) f.setPointSize(font.Size);
    widget->setFont(f);
  }
}

void TranslateForm(QWidget& form, const THCPLanguage& language, std::string_view section) {
  std::string sectionName(section);
  if (sectionName.empty()) {
    sectionName = form.objectName().toStdString();
    // TfrmMain reads frmMain, while a name of just "T" is kept as it is.
    if (sectionName.size() > 1 && sectionName[0] == 'T') sectionName.erase(0, 1);
  }
  const std::vector<std::string> lines = language.ReadSection(sectionName);
  // A line without "=" is all name.
  const auto nameOf = [](const std::string& line) { return line.substr(0, line.find('=')); };
  for (const std::string& line : lines) {
    const std::string name = nameOf(line);
    // A line beginning with "=" has an empty name and is skipped.
    if (name.empty()) continue;
    // The first line with this name gives the value.
    std::string value;
    // Looking up the first line each time means a name given twice applies its first value both
    // times.
    for (const std::string& candidate : lines) {
      if (nameOf(candidate) == name) {
        const size_t equals = candidate.find('=');
        // A matching line without "=" gives an empty value.
        value = equals == std::string::npos ? std::string() : candidate.substr(equals + 1);
        break;
      }
    }
    QString text = QString::fromStdString(THCPLanguage::Unescape(value));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    try {
      ApplyPropertyPath(form, name, text);
    } catch (...) {
      // One line's failure leaves the others.
    }
  }
  // The font is applied even when the section has no lines.
  ApplyFormFont(form, language.FontInfo());
}

}  // namespace tarnix
