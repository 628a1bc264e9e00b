// Qt Quick Test runner for the interface documents: a QApplication (the charts need
// one), recording stand-ins for the context objects, the program's own QML types,
// and a log of every QML warning seen while the documents load and run.
#include "StandIns.h"

#include "app/AppObjects.h"
#include "app/AppUpdate.h"
#include "app/HistoryManager.h"
#include "app/UIConnector.h"
#include "core/ProgressBar.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QImage>
#include <QMutex>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQuickTest>
#include <type_traits>

// ---- the stand-ins must match the real classes member for member -------------------------
namespace {
// Sig strips a pointer to member function down to its plain function type, so members of two
// unrelated classes can be compared. Only the non-const form is specialised, so a const or
// overloaded member stops the build here instead of comparing.
template <class T> struct Sig;
template <class C, class R, class... A> struct Sig<R (C::*)(A...)> { using type = R(A...); };
} // namespace
#define SAME_SIG(Real, Stand, m)                                                                            \
    static_assert(std::is_same<Sig<decltype(&Real::m)>::type, Sig<decltype(&Stand::m)>::type>::value,       \
                  #Stand "::" #m " does not match " #Real)

// UI_SIG fixes the pair of classes for the long list below. A member that is missing from either
// class, or is spelled differently in one of them, breaks the build once it appears in the list.
#define UI_SIG(m) SAME_SIG(UIConnector, StandUIConnector, m)
// Only members named in these lists are checked, so a member added to both classes still needs an
// entry here before a mismatch can be caught.
UI_SIG(updateNodeTreeData); UI_SIG(updateNodeTreeSelected); UI_SIG(updateGroupChart); UI_SIG(updateVerticesChart);
UI_SIG(updateFileData); UI_SIG(updateProjectInfo); UI_SIG(updateNodeAttribute); UI_SIG(updateMeshAttribute);
UI_SIG(updateNodeAttributeTransformations); UI_SIG(updateNodeAttributeBounding); UI_SIG(updateAssetManagerModel);
UI_SIG(updateAssetManagerThumbnail); UI_SIG(mqUpdateGroupListViewCounter); UI_SIG(mqUpdateGridViewModel);
UI_SIG(ddUpdateDuplicatesListView); UI_SIG(ddUpdateGridViewModel); UI_SIG(ddUpdateGridViewThumbnail);
UI_SIG(ddUpdateMeshAttributes); UI_SIG(setCameraPosition); UI_SIG(setPreviewerNodeId); UI_SIG(setCameraViewCenter);
UI_SIG(updateGridHighlights); UI_SIG(selectionChanged);
UI_SIG(newProject); UI_SIG(openProject); UI_SIG(exportFile); UI_SIG(closeProject); UI_SIG(saveProject);
UI_SIG(updateUIForScene); UI_SIG(nodeTreeItemClick); UI_SIG(updateAssetManager); UI_SIG(updateAttributePanel);
UI_SIG(assetManagerThumbnailUpdated); UI_SIG(stopThumbnailProcessing); UI_SIG(deleteNode); UI_SIG(checkNode);
UI_SIG(unCheckNode); UI_SIG(checkSimilarNodes); UI_SIG(clearSelection); UI_SIG(updateMeshQuality);
UI_SIG(selectMeshQualityGroup); UI_SIG(markMeshAsSelected); UI_SIG(clearMarkedMesh); UI_SIG(dd); UI_SIG(ddReanalysis);
UI_SIG(ddOnSelectUniqueObject); UI_SIG(ddOnSelectMesh); UI_SIG(ddThrowOutItem); UI_SIG(ddDeleteOneItem);
UI_SIG(ddDeleteGroup); UI_SIG(ddInstantiateOneGroup); UI_SIG(ddInstantiateAll); UI_SIG(ddSortBy);
UI_SIG(adjustCameraForNode); UI_SIG(adjustCameraForMesh); UI_SIG(highlightGridItems); UI_SIG(soDecimation);
UI_SIG(soDeleteEmptyNodes); UI_SIG(soRollUpNodes); UI_SIG(soIsolateMeshesInNode); UI_SIG(soConvertNodeToMesh);
UI_SIG(soCombineContinuously); UI_SIG(soJoinIdenticalVertices); UI_SIG(soJoinIdenticalFaces); UI_SIG(soInvertFaces);
UI_SIG(soReorientCoherentely); UI_SIG(soGetNumNonManifold); UI_SIG(soRemoveFacesFromNonManofoldedEdges);
UI_SIG(soDeInstance); UI_SIG(soResetTransformation); UI_SIG(soGeneratingNormals); UI_SIG(soHoleFilling);
UI_SIG(workflow1);
#undef UI_SIG
// HM_SIG does the same for the history manager pair.
#define HM_SIG(m) SAME_SIG(HistoryManager, StandHistoryManager, m)
HM_SIG(updateListView); HM_SIG(add); HM_SIG(remove); HM_SIG(undo); HM_SIG(redo); HM_SIG(load); HM_SIG(clear);
HM_SIG(updateUI);
#undef HM_SIG
SAME_SIG(AppUpdate, StandAppUpdate, showUpdateDialog);
SAME_SIG(AppUpdate, StandAppUpdate, checkForUpdate);
SAME_SIG(AppUpdate, StandAppUpdate, updateApp);

// ---- warning log -----------------------------------------------------------------------------
namespace {
// Every matching message of the whole run is appended here, and this file never removes any, so
// qmlProblems reports everything seen since startCapture.
QStringList g_problems;
// Messages can be logged from any thread, so the append in logHandler and the copy in qmlProblems
// both take this lock.
QMutex g_logMutex;
// g_previous holds the handler that was active before capture, so that messages still reach the
// usual output.
QtMessageHandler g_previous = nullptr;

// Only warnings, criticals and fatals are kept, and only when they look QML-related: the text
// names a resource URL, a .qml file or QML, or the category is qml, js or under qt.qml. A message
// such as "qrc:/Main.qml:12: TypeError" is logged; a network warning that names none of these is
// not.
void logHandler(QtMsgType type, const QMessageLogContext &ctx, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        // A message can come without a category, so a null category is treated as empty rather
        // than dereferenced.
        const QString category = QString::fromLatin1(ctx.category ? ctx.category : "");
        if (msg.contains(QLatin1String("qrc:/")) || msg.contains(QLatin1String(".qml")) ||
            msg.contains(QLatin1String("QML")) || category.startsWith(QLatin1String("qt.qml")) ||
            category == QLatin1String("qml") || category == QLatin1String("js")) {
            QMutexLocker lock(&g_logMutex);
            g_problems << msg;
        }
    }
    // Every message is forwarded, whether kept or not, so test output stays as it was. When no
    // earlier handler was recorded, the message is only captured.
    if (g_previous)
        g_previous(type, ctx, msg);
}
} // namespace

// ---- helpers ---------------------------------------------------------------------------------
QObject *TestHelper::emitNodeTree(const QVariantList &rows)
{
    // The nodes live in this vector, sized once up front, and the list points into it. The vector
    // must not grow after the pointers are taken, or the pointers would dangle.
    auto store = std::make_unique<std::vector<TVK_SCENE::Node>>(rows.size());
    // The model receives a raw pointer to the list, so both the list and the store are kept in the
    // helper's vectors after this method returns.
    auto list = std::make_unique<QVector<TVK_SCENE::Node *>>();
    for (int i = 0; i < rows.size(); ++i) {
        // A key missing from a row converts to 0, an empty string or false.
        const QVariantMap r = rows[i].toMap();
        TVK_SCENE::Node &n = (*store)[size_t(i)];
        n.id = r.value("id").toUInt();
        n.name = r.value("name").toString();
        n.level = r.value("level").toUInt();
        n.checked = r.value("checked").toBool();
        // Only the count of children is set; the child entries stay default-constructed, which
        // gives the model a child count without any real child nodes.
        n.children.resize(r.value("children").toInt());
        list->append(&n);
    }
    // The model is parented to the helper and goes away with it.
    auto *model = new OutlinerTreeModel(this);
    model->setList(list.get());
    // Moving the unique_ptr keeps the heap address of the vector, so the pointers already appended
    // to the list stay valid.
    m_nodeStore.push_back(std::move(store));
    m_nodeLists.push_back(std::move(list));
    emit m_ui->updateNodeTreeData(model);
    return model;
}

// Only the most recently emitted tree is changed. An index out of range, or a call before any tree
// exists, does nothing. No signal is emitted, so QML sees the change only when it reads the row
// again.
void TestHelper::setNodeChecked(int row, bool checked)
{
    if (!m_nodeLists.empty() && row >= 0 && row < m_nodeLists.back()->size())
        m_nodeLists.back()->at(row)->checked = checked;
}

// target chooses the signal: "asset" and "mq" go to their own grids, and any other value,
// including an empty one, goes to the duplicates grid.
QObject *TestHelper::emitGrid(const QString &target, const QVariantList &rows)
{
    auto *cells = new QVector<NodeGridViewItem *>();
    for (const QVariant &v : rows) {
        const QVariantMap r = v.toMap();
        // Only the id, name, thumbnail and mesh flag come from the row; the other constructor
        // arguments are fixed at zero and false.
        cells->append(new NodeGridViewItem(r.value("itemId").toInt(), r.value("name").toString(), 0, 0,
                                           r.value("thumb").toString(), r.value("isMesh").toBool(), false));
    }
    auto *model = new NodeGridViewModel(this);
    // The cell list is handed to the model through adoptList; the helper keeps no pointer to it.
    model->adoptList(cells);
    if (target == QLatin1String("asset"))
        emit m_ui->updateAssetManagerModel(model);
    else if (target == QLatin1String("mq"))
        emit m_ui->mqUpdateGridViewModel(model);
    else
        emit m_ui->ddUpdateGridViewModel(model);
    return model;
}

QObject *TestHelper::emitDuplicateGroups(const QVariantList &rows)
{
    // Like the node lists, the groups are kept in m_groups after return, because the model is
    // given only a raw pointer.
    auto groups = std::make_unique<QVector<DDItem>>();
    for (const QVariant &v : rows) {
        const QVariantMap r = v.toMap();
        DDItem item;
        item.vertices = r.value("vertices").toInt();
        item.faces = r.value("faces").toInt();
        // The mesh ids are generated as 1..members. For example, members 3 gives ids 1, 2, 3, and
        // 0 or a negative count gives none.
        for (int i = 0; i < r.value("members").toInt(); ++i)
            item.meshIds.append(i + 1);
        groups->append(item);
    }
    auto *model = new DDDuplicatesListModel(this);
    model->setList(groups.get());
    m_groups.push_back(std::move(groups));
    emit m_ui->ddUpdateDuplicatesListView(model);
    return model;
}

// Each model signal gets a null model, so the documents can be tested for a model that is cleared
// rather than replaced.
void TestHelper::emitNullModels()
{
    emit m_ui->updateNodeTreeData(nullptr);
    emit m_ui->ddUpdateDuplicatesListView(nullptr);
    emit m_ui->ddUpdateGridViewModel(nullptr);
    emit m_ui->mqUpdateGridViewModel(nullptr);
}

namespace {
// A depth-first walk over visual children that collects every item whose class derives from
// QQuickImageBase. A null item ends that branch.
void collectImages(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item)
        return;
    if (item->inherits("QQuickImageBase"))
        out << item;
    for (QQuickItem *child : item->childItems())
        collectImages(child, out);
}
// A window is not an item, so its content item is used. Any object that is neither a window nor an
// item gives null, and therefore no images.
QQuickItem *rootItemOf(QObject *o)
{
    if (auto *w = qobject_cast<QQuickWindow *>(o))
        return w->contentItem();
    return qobject_cast<QQuickItem *>(o);
}
} // namespace

// Returns the source URL of every collected image whose status is the error value, in the order
// they were visited.
QStringList TestHelper::brokenImages(QObject *root) const
{
    QList<QQuickItem *> images;
    collectImages(rootItemOf(root), images);
    QStringList broken;
    for (QQuickItem *image : images) {
        // Status 3 is Image.Error; an Image without a source is not an error.
        if (image->property("status").toInt() == 3)
            broken << image->property("source").toUrl().toString();
    }
    return broken;
}

// Counts the images whatever their status, including ones without a source.
int TestHelper::imageCount(QObject *root) const
{
    QList<QQuickItem *> images;
    collectImages(rootItemOf(root), images);
    return images.size();
}

// Returns 0 when the object is not a window or the grab yields no image. Otherwise the image is
// saved to path, and a save failure is not checked.
int TestHelper::grab(QObject *window, const QString &path) const
{
    auto *w = qobject_cast<QQuickWindow *>(window);
    if (!w)
        return 0;
    const QImage image = w->grabWindow();
    if (image.isNull())
        return 0;
    image.save(path);
    // The number of distinct colours on a coarse grid: a blank grab has one.
    QSet<QRgb> colours;
    // Sampling every seventh pixel keeps the work small. A 700×700 grab, for example, gives
    // 100×100 samples.
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

QStringList TestHelper::qmlProblems() const
{
    // A copy is made under the lock, so the caller never reads the list while logHandler appends
    // to it.
    QMutexLocker lock(&g_logMutex);
    return g_problems;
}

// The content is written as UTF-8 into the screenshot folder. A file URL is returned even when the
// file could not be opened, so a caller that loads it then sees a load error.
QString TestHelper::writeFile(const QString &name, const QString &content) const
{
    const QString path = screenshotDir() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content.toUtf8());
    return QUrl::fromLocalFile(path).toString();
}

void TestHelper::startCapture()
{
    // qInstallMessageHandler returns the handler it replaces. That handler is remembered only if
    // it is not logHandler itself, so a second call cannot make logHandler forward to itself
    // without end.
    QtMessageHandler current = qInstallMessageHandler(logHandler);
    if (current != logHandler)
        g_previous = current;
}

QString TestHelper::screenshotDir() const
{
    // ORV_SCREENSHOT_DIR overrides a folder under the system temp path. mkpath runs on every call
    // and accepts a folder that already exists.
    const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR", QDir::tempPath() + QLatin1String("/orvantile-shots"));
    QDir().mkpath(dir);
    return dir;
}

// ---- setup -----------------------------------------------------------------------------------
class Setup : public QObject
{
    Q_OBJECT
public slots:
    // Quick Test calls this slot once its engine exists and before the test documents load. The
    // names set here are the ones the documents use for the program's context objects.
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        auto *ctx = engine->rootContext();
        ctx->setContextProperty(QStringLiteral("ProgressBarClass"), &progress);
        ctx->setContextProperty(QStringLiteral("UIClass"), &ui);
        ctx->setContextProperty(QStringLiteral("HistoryManagerClass"), &history);
        ctx->setContextProperty(QStringLiteral("ProjectsClass"), &projects);
        ctx->setContextProperty(QStringLiteral("AppUpdateClass"), &update);
        ctx->setContextProperty(QStringLiteral("TestHelper"), &helper);
    }

public:
    // These objects belong to Setup, which lives for the whole of main, so the context properties
    // point at live objects while the tests run.
    ProgressBar progress;
    StandUIConnector ui;
    StandHistoryManager history;
    // projects is a plain QObject with no members of its own.
    QObject projects;
    StandAppUpdate update;
    // helper is built from &ui, and members are built in declaration order, so ui must stay
    // declared above it.
    TestHelper helper{&ui};
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The style has to be set before any QML engine is created, and quick_test_main creates one
    // only later.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    // The program's QML types are registered before any test document is loaded.
    AppObjects::registerQmlTypes();
    Setup setup;
    // argc and argv are passed through, so the usual Quick Test command-line options pick the
    // documents and functions that run.
    return quick_test_main_with_setup(argc, argv, "orvantile_qml", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "test_qml.moc"
