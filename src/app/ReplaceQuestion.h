#pragma once
// ReplaceQuestion: the program's own "... already exists. Do you want to replace
// it?", a QML type. It looks and answers as the file dialog's own question: a
// window of its own, modal to the program's window, whose default answer is No,
// so that Return or Escape never replaces a file. Like the file dialogs it exists
// only while it is shown.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class ReplaceQuestion : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY textChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool visible READ isVisible NOTIFY visibleChanged)

public:
    explicit ReplaceQuestion(QObject *parent = nullptr);
    ~ReplaceQuestion() override;

    QString title() const { return m_title; }
    void setTitle(const QString &title);
    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isVisible() const;

public slots:
    void open();
    // Takes the question away without an answer.
    void close();

signals:
    void textChanged();
    void visibleChanged();
    void yes();
    // No, Escape, Return on the default button, or the window closed.
    void no();

private:
    // Title and text are read when the question opens: one notification for both.
    void setWording(QString &part, const QString &value);
    void finish();

    QString m_title;
    QString m_text;
    QPointer<QMessageBox> m_box;
};
