#pragma once
// Projects: the list of open project sessions and which one is active. Creating
// or opening a project replaces the open one, so in practice it holds at most one.

#include <QObject>
#include <QString>
#include <QVector>

class ProjectSession;

class Projects : public QObject
{
    Q_OBJECT
public:
    explicit Projects(QObject *parent = nullptr);
    ~Projects() override;

    ProjectSession *activeSession() const;
    // Whether an open session, or one set aside while a file loads, has changes
    // that were not saved.
    bool hasUnsavedWork() const;
    bool newProject(QString filePath);
    bool openProject(QString filePath);
    bool closeProject();
    bool setActiveSession(int index);

private:
    bool load(const QString &filePath, bool isProject);
    void emptyPanels();
    // Empties the panels that only a session's own actions fill, which a refresh
    // of the next session does not replace.
    void releaseSessionViews();
    void deleteAllSessions();

    QVector<ProjectSession *> sessions;
    // The sessions set aside while a new file is read; they come back if it fails.
    QVector<ProjectSession *> setAside;
    int activeIndex = 0;
};
