#include "app/ReplaceQuestion.h"

#include "app/DialogOwner.h"

ReplaceQuestion::ReplaceQuestion(QObject *parent) : QObject(parent) {}

ReplaceQuestion::~ReplaceQuestion()
{
    letDialogGo(m_box, this);
}

void ReplaceQuestion::setWording(QString &part, const QString &value)
{
    if (part == value)
        return;
    part = value;
    emit textChanged();
}

void ReplaceQuestion::setTitle(const QString &title) { setWording(m_title, title); }
void ReplaceQuestion::setText(const QString &text) { setWording(m_text, text); }

bool ReplaceQuestion::isVisible() const
{
    return m_box && m_box->isVisible();
}

void ReplaceQuestion::open()
{
    if (m_box) {
        m_box->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, m_title, m_text, QMessageBox::Yes | QMessageBox::No);
    m_box = box;
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    placeOverOwnerWindow(box, this, Qt::WindowModal);
    // Queued: a Yes saves, with a progress loop of its own, and the question must
    // be out of its own closing first.
    connect(box, &QDialog::finished, this, &ReplaceQuestion::finish, Qt::QueuedConnection);
    box->open();
    emit visibleChanged();
}

void ReplaceQuestion::close()
{
    if (!m_box)
        return;
    letDialogGo(m_box, this);
    emit visibleChanged();
}

void ReplaceQuestion::finish()
{
    if (!m_box)
        return;
    // Closing the window counts as its escape button, No.
    const bool replace = m_box->standardButton(m_box->clickedButton()) == QMessageBox::Yes;
    letDialogGo(m_box, this);
    emit visibleChanged();
    if (replace)
        emit yes();
    else
        emit no();
}
