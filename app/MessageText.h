#pragma once

#include <QByteArray>
#include <QString>

// How the editor's text travels as the bytes of a hidden message.

// UTF-8 with "\n" line ends. The editor's paragraph and line separators become
// "\n"; every other character, non-breaking spaces included, is kept.
QByteArray EncodeMessageText(const QString& strText);

// UTF-8 when the bytes are valid UTF-8, otherwise Windows-1252, the code page
// of the records that earlier versions wrote on Windows. CR LF becomes "\n".
QString DecodeMessageText(const QByteArray& bytes);

// Whether the bytes are valid UTF-8, and so text this program wrote.
bool IsUtf8Text(const QByteArray& bytes);
