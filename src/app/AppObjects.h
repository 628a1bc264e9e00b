#pragma once
// The long-lived objects of the main program, created in start-up order and
// published on a QML context under their context property names. main owns one
// instance for the whole run; tests create their own.

#include <memory>

class QQmlContext;
class ProgressBar;
class UIConnector;
class HistoryManager;
class Projects;
class AppUpdate;

class AppObjects
{
public:
    // Creates the objects, publishes them on `context` (when given) as
    // "ProgressBarClass", "UIClass", "HistoryManagerClass", "ProjectsClass" and
    // "AppUpdateClass" in this order, and sets the process-wide pointers. Without
    // `thumbnails` no thumbnail queue is made (tools and benchmarks that must not
    // start the generator program). Sets the allocator up first, so that memory the
    // program frees can go back to the system (platform::keepFreedMemoryReturnable).
    explicit AppObjects(QQmlContext *context = nullptr, bool thumbnails = true);
    // Ends them in the reverse order and clears the process-wide pointers.
    ~AppObjects();
    AppObjects(const AppObjects &) = delete;
    AppObjects &operator=(const AppObjects &) = delete;

    ProgressBar *progressBar() const { return m_progressBar.get(); }
    UIConnector *uiConnector() const { return m_uiConnector.get(); }
    HistoryManager *historyManager() const { return m_historyManager.get(); }
    Projects *projects() const { return m_projects.get(); }
    AppUpdate *appUpdate() const { return m_update.get(); }

    // Registers the QML types of the program under their own module names, 1.0.
    static void registerQmlTypes();

private:
    std::unique_ptr<ProgressBar> m_progressBar;
    std::unique_ptr<UIConnector> m_uiConnector;
    std::unique_ptr<HistoryManager> m_historyManager;
    std::unique_ptr<Projects> m_projects;
    std::unique_ptr<AppUpdate> m_update;
};
