#pragma once

// Go library behaviour the engine's refusals depend on, reproduced to the
// byte: the offsets of encoding/base64's errors, gofrs/uuid's parser, %q
// quoting, os.ReadFile's error texts.

#include <QByteArray>
#include <QString>

namespace standin::go {

// base64.StdEncoding.Decode (padding required, CR and LF skipped): the error
// text ("illegal base64 data at input byte N"), or an empty text with the
// number of decoded bytes in `decodedSize`.
QString base64StdError(const QByteArray &text, qsizetype *decodedSize = nullptr);

// uuid.FromString of gofrs/uuid v5: the error text, or an empty text.
QString uuidError(const QString &text);

// fmt's %q of a text.
QString quoted(const QByteArray &text);

// os.ReadFile's error ("open a.pem: no such file or directory"), or an empty
// text when the file reads; relative paths resolve in the working directory.
QString readFileError(const QString &path);

} // namespace standin::go
