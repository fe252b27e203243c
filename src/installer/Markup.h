#pragma once

#include <QString>

class QLabel;
class QWidget;

// Small rich-text pieces the wizard pages build their status lines and help from.
namespace installer {

QString good(const QString& html);   // green check mark, then the text
QString bad(const QString& html);    // red cross, then the text
QString code(const QString& text);   // escaped, in a grey block
QString defaultUserName();           // $USER, or the home folder's name

// A word-wrapped rich-text label, named so tests can find it.
QLabel* richLabel(QWidget* parent, const QString& objectName);

} // namespace installer
