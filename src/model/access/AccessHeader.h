#pragma once

#include <QByteArray>

// What the first page of an Access file tells before any table is read.
namespace quarn::model {

// True when the header of the file that starts with `head` shows that its pages are encoded
// or encrypted, or that it has a database password.
bool encryptedOrProtected(const QByteArray& head);

} // namespace quarn::model
