#pragma once
// The one road from what the interface hands over for a file (a "file:" URL from
// a file dialog, or a plain path) to the local path that readers and writers use.

#include <QString>

// File URLs are decoded by QUrl (so "file:///home/a:b/x.fbx" is "/home/a:b/x.fbx"
// and escapes such as "%20" become their characters); a relative path is taken
// against the current folder, so work folders land beside the file and never at
// the file-system root. A URL naming "localhost" is a local file; one naming
// another machine is not (empty). Empty when the text names no file (empty
// text, or a URL without a path).
QString toLocalFilePath(const QString &urlOrPath);
