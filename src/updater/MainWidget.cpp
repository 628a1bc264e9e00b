/*
 * Builds the update helper's window in code and wires its two buttons. MainWidgetForm creates the
 * labels and buttons inside the given window and sets their texts. MainWidget runs it in its
 * constructor, so every setter below can rely on the form's widgets existing. The caller then
 * hands in the program path and result text with setLaunchTarget and marks a failure with
 * setUpdateSucceeded. A language change retitles the form but keeps that result text.
 */
#include "updater/MainWidget.h"

#include "core/Platform.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

void MainWidgetForm::setupUi(QWidget *window)
{
    window->setObjectName(QStringLiteral("MainWidget"));
    window->resize(422, 139);
    // The window is the parent of every widget and of this layout, so Qt deletes them with the
    // window; the form only keeps pointers to them.
    verticalLayout = new QVBoxLayout(window);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    verticalLayout->setSpacing(6);
    verticalLayout->setContentsMargins(11, 11, 11, 11);

    mainWidgetTopLabel = new QLabel(window);
    mainWidgetTopLabel->setObjectName(QStringLiteral("mainWidgetTopLabel"));
    QFont font = mainWidgetTopLabel->font();
    font.setPointSize(20);
    mainWidgetTopLabel->setFont(font);
    mainWidgetTopLabel->setScaledContents(false);
    verticalLayout->addWidget(mainWidgetTopLabel);

    messageLabel = new QLabel(window);
    messageLabel->setObjectName(QStringLiteral("messageLabel"));
    verticalLayout->addWidget(messageLabel);

    // Made without a parent: addLayout below reparents it into the vertical layout.
    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    exitButton = new QPushButton(window);
    exitButton->setObjectName(QStringLiteral("exitButton"));
    horizontalLayout->addWidget(exitButton);
    lunchButton = new QPushButton(window);
    lunchButton->setObjectName(QStringLiteral("lunchButton"));
    horizontalLayout->addWidget(lunchButton);
    verticalLayout->addLayout(horizontalLayout);

    retranslateUi(window);
}

// Sets every text back to its translated default, including the message label's placeholder, which
// is why changeEvent saves the message first.
void MainWidgetForm::retranslateUi(QWidget *window)
{
    window->setWindowTitle(QCoreApplication::translate("MainWidget", "Crash Handler"));
    mainWidgetTopLabel->setText(QCoreApplication::translate("MainWidget", "Orvantile Update Helper"));
    messageLabel->setText(QCoreApplication::translate("MainWidget", "Update Message"));
    exitButton->setText(QCoreApplication::translate("MainWidget", "Exit"));
    lunchButton->setText(QCoreApplication::translate("MainWidget", "Lunch Orvantile"));
}

MainWidget::MainWidget(QWidget *parent) : QWidget(parent), ui(new MainWidgetForm)
{
    ui->setupUi(this);
    connect(ui->exitButton, &QPushButton::clicked, this, &MainWidget::exitApp);
    connect(ui->lunchButton, &QPushButton::clicked, this, &MainWidget::exitAndLunchApp);
}

MainWidget::~MainWidget()
{
    delete ui;
}

// The message shows at once; the path is used only when the launch button is pressed, and its
// being non-empty tells changeEvent that a result is on show.
void MainWidget::setLaunchTarget(const QString &exePath, const QString &message)
{
    ui->messageLabel->setText(message);
    m_launchTarget = exePath;
}

void MainWidget::setUpdateSucceeded(bool succeeded)
{
    // Success changes nothing, so a later true does not undo an earlier false: the launch button
    // stays disabled.
    if (succeeded)
        return;
    ui->lunchButton->setEnabled(false);
    ui->messageLabel->setStyleSheet(QStringLiteral("QLabel { color : red; }"));
}

void MainWidget::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The result text is ours, not the form's: keep it across the retranslation.
        const QString message = ui->messageLabel->text();
        ui->retranslateUi(this);
        if (!m_launchTarget.isEmpty())
            ui->messageLabel->setText(message);
    }
    QWidget::changeEvent(event);
}

void MainWidget::exitApp()
{
    QCoreApplication::quit();
}

void MainWidget::exitAndLunchApp()
{
    // The shell call's outcome is not checked; the helper quits either way.
    platform::openWithShell(m_launchTarget);
    QCoreApplication::quit();
}
