#include "io/ImportSTEP.h"

#include "io/ReaderProcess.h"
#include "io/StepMesher.h"
#include "scene/MeshMeasures.h"
#include "scene/NodeOperations.h"
#include "scene/Scene.h"

#include <QDebug>
#include <QFile>

#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Poly_Triangulation.hxx>
#include <Quantity_Color.hxx>
#include <Standard_Failure.hxx>
#include <STEPCAFControl_Reader.hxx>
#include <TCollection_AsciiString.hxx>
#include <TDF_Label.hxx>
#include <TDF_LabelSequence.hxx>
#include <TDataStd_Name.hxx>
#include <TDocStd_Document.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <XCAFApp_Application.hxx>
#include <XCAFDoc_ColorTool.hxx>
#include <XCAFDoc_DocumentTool.hxx>
#include <XCAFDoc_ShapeTool.hxx>

#include <cmath>
#include <cstring>
#include <unordered_map>

using TVK_SCENE::Mesh;
using TVK_SCENE::Node;

namespace {

const char *const kExploring = "Exploring for the shapes and create hierarchy ...";

// Deeper nesting than this only comes from a damaged (cyclic) assembly graph.
const int kMaxDepth = 512;

// Exact-equality key of a float position: -0 and +0 are one key (they compare
// equal), and the hash works on the bit patterns.
struct PositionKey
{
    float x, y, z;
    bool operator==(const PositionKey &o) const { return x == o.x && y == o.y && z == o.z; }
};

struct PositionHash
{
    size_t operator()(const PositionKey &k) const
    {
        uint32_t b[3];
        std::memcpy(&b[0], &k.x, 4);
        std::memcpy(&b[1], &k.y, 4);
        std::memcpy(&b[2], &k.z, 4);
        uint64_t h = 1469598103934665603ull;
        for (uint32_t v : b) {
            h ^= v;
            h *= 1099511628211ull;
            h ^= h >> 29;
        }
        return size_t(h);
    }
};

// Shows OpenCASCADE's progress only as the sign that the read moves on.
class MovingIndicator : public Message_ProgressIndicator
{
protected:
    void Show(const Message_ProgressScope &, const Standard_Boolean) override
    {
        if (GetPosition() == m_shown)
            return;
        m_shown = GetPosition();
        ReaderProcess::noteProgress();
    }
    void Reset() override { m_shown = -1.0; }

private:
    double m_shown = -1.0;
};

QString nameOf(const TDF_Label &label)
{
    Handle(TDataStd_Name) name;
    if (label.IsNull() || !label.FindAttribute(TDataStd_Name::GetID(), name) || name.IsNull())
        return QString();
    const TCollection_AsciiString text(name->Get());
    return QString::fromUtf8(text.ToCString());
}

} // namespace

ImportSTEP::ImportSTEP(QObject *parent)
    : QObject(parent)
    , m_progress(new MovingIndicator())
{
}

ImportSTEP::~ImportSTEP()
{
    qDebug() << "ImportSTEP::~ImportSTEP();";
    shapeTool.Nullify();
    colorTool.Nullify();
    m_progress.Nullify();
}

void ImportSTEP::reportStatus(float progress, const QString &text, const QString &description)
{
    if (statusHook)
        statusHook(progress, text, description);
    else
        emit loadStatus(progress, text, description);
}

QString ImportSTEP::labelName(const TDF_Label &label)
{
    QString name = nameOf(label);
    name.remove(QLatin1Char('='));
    name.remove(QLatin1Char('>'));
    name.remove(QLatin1Char('['));
    name.remove(QLatin1Char(']'));
    return name;
}

QString ImportSTEP::colorLabelName(const TDF_Label &label)
{
    return nameOf(label);
}

bool ImportSTEP::Load(QFileInfo file, TVK_SCENE::Scene *scene, QString &error, bool loadMaterials, bool loadTexCoords,
                      bool loadTangents, bool verbose)
{
    Q_UNUSED(loadMaterials)
    Q_UNUSED(loadTexCoords)
    Q_UNUSED(loadTangents)
    Q_UNUSED(verbose)

    qDebug() << "STEP FILE PATH: " << file.filePath();
    if (!scene) {
        error.append(QStringLiteral("Connot open STEP file."));
        return false;
    }
    this->scene = scene;
    meshCounter = 0;
    m_meshes.clear();
    m_materialByName.clear();
    for (const TVK_SCENE::Material &m : scene->materials) {
        if (!m_materialByName.contains(m.name))
            m_materialByName.insert(m.name, int(m.id));
    }

    scene->nodeCount = 1;
    Node &root = scene->root;
    root.name = QStringLiteral("RootNode");
    root.scene = scene;
    root.level = 0;
    root.transformation.setToIdentity();

    Handle(XCAFApp_Application) app = XCAFApp_Application::GetApplication();
    if (app->NbDocuments() > 0) {
        Handle(TDocStd_Document) previous;
        app->GetDocument(1, previous);
        if (!previous.IsNull())
            app->Close(previous);
    }
    Handle(TDocStd_Document) doc;
    app->NewDocument("STEP-XCAF", doc);

    if (!file.exists()) {
        error.append(QStringLiteral("STEP file does not exist!"));
        return false;
    }

    STEPCAFControl_Reader reader;
    reader.SetNameMode(true);
    reader.SetColorMode(true);
    reader.SetLayerMode(true);
    // OpenCASCADE takes file names as UTF-8; local 8-bit Latin-1 would lose
    // every file whose path is not plain ASCII.
    const QByteArray path = file.filePath().toUtf8();
    if (reader.ReadFile(path.constData()) != IFSelect_RetDone) {
        error.append(QStringLiteral("Connot open STEP file."));
        return false;
    }

    reportStatus(0.35f, QStringLiteral("Transfer STEP document ..."), QString());
    // OpenCASCADE reports broken geometry by throwing; that must not end the program.
    try {
        reader.Transfer(doc, m_progress->Start());
    } catch (const Standard_Failure &failure) {
        qDebug() << "ImportSTEP::Load() - transfer failed:" << failure.GetMessageString();
        error.append(QStringLiteral("Connot open STEP file."));
        return false;
    }
    shapeTool = XCAFDoc_DocumentTool::ShapeTool(doc->Main());
    colorTool = XCAFDoc_DocumentTool::ColorTool(doc->Main());

    reportStatus(0.43f, QStringLiteral("Converting colors to material ..."), QString());
    TDF_LabelSequence colors;
    colorTool->GetColors(colors);
    const int n = colors.Length();
    qDebug() << "Number of colours in STEP File: " << n;
    scene->materials.reserve(scene->materials.size() + n);
    for (int i = 1; i <= n; ++i) {
        const TDF_Label &colorLabel = colors.Value(i);
        Quantity_Color color;
        if (colorTool->GetColor(colorLabel, color))
            materialForColor(color);
        reportStatus(0.43f + (0.08f / float(n)) * float(i), QStringLiteral("Converting colors to material ..."),
                        colorLabelName(colorLabel));
    }
    scene->materialCount = uint32_t(scene->materials.size());

    reportStatus(0.5f, QString::fromLatin1(kExploring), QString());
    TDF_LabelSequence freeShapes;
    shapeTool->GetFreeShapes(freeShapes);
    // Meshing takes as long as the document's faces and edges need, which its
    // size in bytes does not tell: a reading child's watch learns it here.
    double work = 0.0;
    for (int i = 1; i <= freeShapes.Length(); ++i)
        work += StepMesher::workSeconds(XCAFDoc_ShapeTool::GetShape(freeShapes.Value(i)));
    ReaderProcess::allowLonger(work);
    m_mesher.reset(new StepMesher());

    root.level = 1;
    root.parentId = 0;
    root.parent = nullptr;
    if (freeShapes.Length() == 1) {
        createNode(freeShapes.Value(1), &root);
    } else {
        // Several free shapes (or none): the root keeps its name and gets one
        // child per free shape, so no shape replaces another.
        root.id = scene->nextNodeId();
        root.children.resize(freeShapes.Length());
        for (int i = 1; i <= freeShapes.Length(); ++i) {
            Node *child = &root.children[i - 1];
            child->level = root.level + 1;
            child->parentId = root.id;
            child->parent = &root;
            createNode(freeShapes.Value(i), child);
        }
    }

    m_mesher.reset();

    // Move the staged records into the scene in one go, then rebuild the links
    // from the meshes' side (the nodes still point at the staging records).
    scene->meshes.clear();
    scene->meshes.reserve(meshCounter);
    for (int i = 0; i < meshCounter; ++i)
        scene->meshes.append(std::move(m_meshes[size_t(i)]));
    m_meshes.clear();
    scene->meshes.squeeze();
    for (Node *node : scene->flattenNodes(&root))
        node->meshes.clear();
    scene->updateNodeMeshesRefrence(false);
    return true;
}

void ImportSTEP::createNode(const TDF_Label &label, Node *node)
{
    createNodeAt(label, node, TopLoc_Location(), 0);
}

void ImportSTEP::createNodeAt(const TDF_Label &label, Node *node, const TopLoc_Location &location, int depth)
{
    node->id = scene->nextNodeId();
    node->name = labelName(label);
    node->transformation.setToIdentity();
    node->scene = scene;

    reportStatus(0.5f, QString::fromLatin1(kExploring), QStringLiteral("creating node ") + node->name);

    if (depth > kMaxDepth) {
        qDebug() << "ImportSTEP::createNode() - assembly nesting too deep, stopped at" << node->name;
        return;
    }

    // A component is a placed reference to a part or sub-assembly: descend into
    // what it refers to and carry its placement down, so nested sub-assemblies
    // are walked and placed like top-level ones.
    TDF_Label target = label;
    TopLoc_Location placed = location;
    if (XCAFDoc_ShapeTool::IsReference(label)) {
        TDF_Label referred;
        if (XCAFDoc_ShapeTool::GetReferredShape(label, referred) && !referred.IsNull()) {
            placed = location * XCAFDoc_ShapeTool::GetLocation(label);
            target = referred;
        }
    }

    auto descend = [&](const TDF_Label &assembly) {
        TDF_LabelSequence components;
        XCAFDoc_ShapeTool::GetComponents(assembly, components, false);
        node->children.resize(components.Length());
        for (int i = 1; i <= components.Length(); ++i) {
            Node *child = &node->children[i - 1];
            child->level = node->level + 1;
            child->parentId = node->id;
            child->parent = node;
            createNodeAt(components.Value(i), child, placed, depth + 1);
        }
    };

    if (XCAFDoc_ShapeTool::IsAssembly(target) && XCAFDoc_ShapeTool::NbComponents(target, false) > 0) {
        descend(target);
        return;
    }

    TopoDS_Shape shape = XCAFDoc_ShapeTool::GetShape(target);
    if (target != label)
        shape = shape.Moved(placed, false);
    else if (!location.IsIdentity())
        shape = shape.Moved(location, false);
    if (shape.IsNull())
        return;

    if (shape.ShapeType() == TopAbs_COMPOUND) {
        // A compound becomes an assembly of its parts. Only when that worked is
        // the label walked again; otherwise (an empty compound, or one Expand
        // refuses) it is meshed as one shape, so the walk cannot loop.
        if (shapeTool->Expand(target) && XCAFDoc_ShapeTool::IsAssembly(target)
            && XCAFDoc_ShapeTool::NbComponents(target, false) > 0) {
            node->children.resize(1);
            Node *child = &node->children[0];
            child->level = node->level + 1;
            child->parentId = node->id;
            child->parent = node;
            createNodeAt(label, child, location, depth + 1);
            return;
        }
    }
    createMesh(label, shape, node);
}

bool ImportSTEP::readShapeColor(const TDF_Label &label, Quantity_Color &color) const
{
    const Handle(XCAFDoc_ColorTool) &ct = colorTool;
    if (ct.IsNull() || label.IsNull())
        return false;
    if (ct->GetColor(label, color)) // a colour label itself
        return true;
    auto typed = [&](const TDF_Label &l) {
        return ct->GetColor(l, XCAFDoc_ColorSurf, color) || ct->GetColor(l, XCAFDoc_ColorGen, color)
               || ct->GetColor(l, XCAFDoc_ColorCurv, color);
    };
    if (typed(label))
        return true;
    TDF_Label part = label;
    if (XCAFDoc_ShapeTool::IsReference(label)) {
        TDF_Label referred;
        if (XCAFDoc_ShapeTool::GetReferredShape(label, referred) && !referred.IsNull()) {
            part = referred;
            if (typed(part))
                return true;
        }
    }
    // Readers often put a part's colour on its solid, which XCAF keeps as a
    // sub-shape label of the part.
    TDF_LabelSequence subShapes;
    if (XCAFDoc_ShapeTool::GetSubShapes(part, subShapes)) {
        for (int i = 1; i <= subShapes.Length(); ++i) {
            if (typed(subShapes.Value(i)))
                return true;
        }
    }
    return false;
}

bool ImportSTEP::createMesh(const TDF_Label &label, const TopoDS_Shape &shape, Node *node)
{
    m_meshes.emplace_back();
    Mesh *mesh = &m_meshes.back();
    ++meshCounter;
    mesh->id = scene->nextMeshId();
    mesh->name = QStringLiteral("MESH_") + QString::number(mesh->id);
    mesh->scene = scene;

    reportStatus(0.5f, QString::fromLatin1(kExploring), QStringLiteral("creating mesh ") + mesh->name);

    try {
        IMeshTools_Parameters parameters; // as (shape, 1.0, false, 0.5, false), with progress
        parameters.Deflection = 1.0;
        parameters.Relative = false;
        parameters.Angle = 0.5;
        parameters.InParallel = false;
        m_mesher->mesh(shape, parameters, m_progress->Start());
    } catch (const Standard_Failure &failure) {
        // Faces the mesher could not finish carry no triangulation and add nothing.
        qDebug() << "ImportSTEP::createMesh() - tessellation failed:" << failure.GetMessageString();
    }

    // First pass: sizes, so the lists are allocated once.
    int triangleCount = 0;
    int nodeCount = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) &tri = BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull())
            continue;
        triangleCount += tri->NbTriangles();
        nodeCount += tri->NbNodes();
    }
    mesh->faces.reserve(triangleCount);
    mesh->vertices.reserve(nodeCount);
    std::unordered_map<PositionKey, int, PositionHash> index;
    index.reserve(size_t(nodeCount));

    auto indexOf = [&](const gp_Pnt &p) {
        const QVector3D v(float(p.X()), float(p.Y()), float(p.Z()));
        // NaN equals nothing, not even itself: always a new vertex.
        if (std::isnan(v.x()) || std::isnan(v.y()) || std::isnan(v.z())) {
            mesh->vertices.append(v);
            return mesh->vertices.size() - 1;
        }
        const PositionKey key{v.x() + 0.f, v.y() + 0.f, v.z() + 0.f};
        const auto it = index.find(key);
        if (it != index.end())
            return it->second;
        const int i = mesh->vertices.size();
        mesh->vertices.append(v);
        index.emplace(key, i);
        return i;
    };

    std::vector<gp_Pnt> points;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face &face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) &tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull())
            continue;
        const gp_Trsf trsf = loc.Transformation();
        points.resize(size_t(tri->NbNodes()));
        for (int i = 1; i <= tri->NbNodes(); ++i) {
            gp_Pnt p = tri->Node(i);
            p.Transform(trsf);
            points[size_t(i - 1)] = p;
        }
        const bool forward = face.Orientation() == TopAbs_FORWARD;
        for (int t = 1; t <= tri->NbTriangles(); ++t) {
            int a = 0, b = 0, c = 0;
            tri->Triangle(t).Get(a, b, c);
            if (a < 1 || b < 1 || c < 1 || a > tri->NbNodes() || b > tri->NbNodes() || c > tri->NbNodes())
                continue;
            if (!forward)
                std::swap(a, c);
            const int ia = indexOf(points[size_t(a - 1)]);
            const int ib = indexOf(points[size_t(b - 1)]);
            const int ic = indexOf(points[size_t(c - 1)]);
            mesh->faces.appendTriangle(ia, ib, ic);
        }
    }
    mesh->faceCount = uint32_t(mesh->faces.size());
    mesh->vertexCount = uint32_t(mesh->vertices.size());

    if (mesh->vertexCount > 2) {
        mesh->vertices.squeeze();
        // Shapes without a colour of their own get no material rather than the
        // default colour OpenCASCADE would report.
        Quantity_Color color;
        mesh->materialId = readShapeColor(label, color) ? uint32_t(materialForColor(color)) : 0u;
        TVK_SCENE::generateNormals(*mesh);
        TVK_SCENE::NodeManager::AddMesh(node, mesh, false);
        return true;
    }
    // The slot is used again by the next mesh; the id is not given back.
    m_meshes.pop_back();
    --meshCounter;
    return false;
}

int ImportSTEP::materialForColor(const Quantity_Color &color)
{
    const QString name = QString::fromLatin1(Quantity_Color::StringName(color.Name()));
    const auto it = m_materialByName.constFind(name);
    if (it != m_materialByName.constEnd())
        return it.value();

    const TVK_SCENE::Material material = TVK_SCENE::colorMaterial(
        scene->nextMaterialId(), name, QVector3D(float(color.Red()), float(color.Green()), float(color.Blue())));
    scene->materials.append(material);
    m_materialByName.insert(name, int(material.id));
    qDebug() << "Material created! " << name;
    return int(material.id);
}
