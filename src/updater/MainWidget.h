/*
 * MainWidgetForm holds plain pointers to widgets owned by the window they were created in.
 * MainWidget owns one form on the heap, keeps the path to launch, and exposes both read-only.
 */
#pragma once
// The update helper's one window: the result of the installation and a button that
// starts the main program again.

#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

struct MainWidgetForm
{
    QVBoxLayout *verticalLayout = nullptr;
    QLabel *mainWidgetTopLabel = nullptr;
    QLabel *messageLabel = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QPushButton *exitButton = nullptr;
    QPushButton *lunchButton = nullptr;

    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);
};

class MainWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MainWidget(QWidget *parent = nullptr);
    ~MainWidget() override;

    void setLaunchTarget(const QString &exePath, const QString &message);
    void setUpdateSucceeded(bool succeeded);

    const MainWidgetForm &form() const { return *ui; }
    QString launchTarget() const { return m_launchTarget; }

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void exitApp();
    void exitAndLunchApp();

private:
    // Created in the constructor and deleted in the destructor; never null in between.
    MainWidgetForm *ui;
    // Empty until setLaunchTarget; changeEvent restores the message only once this is set.
    QString m_launchTarget;
};
