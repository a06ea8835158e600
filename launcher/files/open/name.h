#pragma once
// One entry's name inside an open folder. Every call of the layer that takes a name acts on
// that one entry of its folder: a "/" would let the system look the rest up through whatever
// stands on the way (a link included), ".." would name the folder above, and a zero byte would
// cut the name short at the system call.

#include <QByteArray>
#include <QString>

namespace files {

class Folder;

// Whether name is one entry's name: not empty, not "." or "..", no "/" and no zero byte.
bool PlainName(const QByteArray& name);

// PlainName, with the refusal's message in *error (which may be null) when it is not.
bool CheckName(const Folder& folder, const QByteArray& name, QString* error);

}  // namespace files
