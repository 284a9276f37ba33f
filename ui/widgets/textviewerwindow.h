#pragma once
// A plain, read-only window that shows a local text file: the last resort when
// neither a browser nor the system's opener can show a licence or the log file.
// A separate top-level window owned by the page that opened it; it deletes itself
// when closed.

#include <QPlainTextEdit>

class TextViewerWindow : public QPlainTextEdit
{
    Q_OBJECT
public:
    TextViewerWindow(const QString &path, QWidget *parent = nullptr);

    // Files larger than this are shown cut at this many bytes.
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;

private:
    void placeOverOwner();
};
