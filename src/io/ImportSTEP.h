#pragma once
// ImportSTEP: reads a STEP file into a new, empty scene through OpenCASCADE's
// XCAF data exchange. The document's assembly structure becomes the node tree
// (all local matrices identity: placements are baked into the vertices), every
// simple shape is tessellated into one mesh "MESH_<id>", and the document's
// colours become materials named after the nearest named colour.
//
// Runs synchronously on the calling (GUI) thread. The XCAF document stays open
// in the process-wide XCAF application until the next STEP load closes it.
//
// OpenCASCADE types are forward-declared where possible; the tool handles
// need OpenCASCADE's handle header, whose folder orv_io passes on to its users.

#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

#include <Standard_Handle.hxx>
#include <Standard_Transient.hxx>

#include <deque>
#include <memory>

class Message_ProgressIndicator;
class TDF_Label;
class XCAFDoc_ShapeTool;
class XCAFDoc_ColorTool;
class TopoDS_Shape;
class TopLoc_Location;
class Quantity_Color;
class StepMesher;

namespace TVK_SCENE {
class Scene;
struct Mesh;
struct Node;
} // namespace TVK_SCENE

class ImportSTEP : public QObject
{
    Q_OBJECT
public:
    explicit ImportSTEP(QObject *parent = nullptr);
    ~ImportSTEP() override;

    // Loads the STEP file into `scene`. The four flags are accepted for the
    // loader's uniform call and not used. Failures ("STEP file does not exist!",
    // "Connot open STEP file.") are appended to `error` and return false with
    // the scene holding only the prepared root node.
    bool Load(QFileInfo file, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials, bool loadTexCoords,
              bool loadTangents, bool verbose);

    // Fills `node` from the label and descends into (sub-)assemblies.
    void createNode(const TDF_Label &label, TVK_SCENE::Node *node);
    // Tessellates the shape into a new mesh linked to `node`; false when the
    // mesh is dropped (fewer than 3 distinct vertices).
    bool createMesh(const TDF_Label &label, const TopoDS_Shape &shape, TVK_SCENE::Node *node);
    // Id of the material named after the colour's nearest named colour, created when new.
    int materialForColor(const Quantity_Color &color);

    // The label's name without "=", ">", "[" and "]"; empty when it has none.
    static QString labelName(const TDF_Label &label);
    // The colour label's name; empty when it has none.
    static QString colorLabelName(const TDF_Label &label);

    TVK_SCENE::Scene *scene = nullptr;
    Handle(XCAFDoc_ShapeTool) shapeTool; // of the loaded document; empty until a load gets that far
    Handle(XCAFDoc_ColorTool) colorTool;
    int meshCounter = 0; // mesh records filled so far

    // When set, progress goes here instead of to loadStatus (for places where no
    // signal connection may be made).
    std::function<void(float progress, const QString &text, const QString &description)> statusHook;

signals:
    void loadStatus(float progress, QString text, QString description = QString());

private:
    void reportStatus(float progress, const QString &text, const QString &description);
    void createNodeAt(const TDF_Label &label, TVK_SCENE::Node *node, const TopLoc_Location &location, int depth);
    bool readShapeColor(const TDF_Label &label, Quantity_Color &color) const;

    // Mesh records are staged here during the walk: a deque keeps their
    // addresses while nodes link to them, without reserving a huge list.
    std::deque<TVK_SCENE::Mesh> m_meshes;
    QHash<QString, int> m_materialByName;
    // OpenCASCADE's progress of the transfer and of each tessellation; every
    // move is noted for a reading child's watch (ReaderProcess::noteProgress).
    Handle(Message_ProgressIndicator) m_progress;
    // Tessellates the shapes of one load, keeping that watch informed.
    std::unique_ptr<StepMesher> m_mesher;
};
