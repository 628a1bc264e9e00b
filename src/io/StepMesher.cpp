#include "io/StepMesher.h"

#include "io/ReaderProcess.h"

#include <BRepMesh_Context.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <IMeshData_Curve.hxx>
#include <IMeshData_Edge.hxx>
#include <IMeshData_Face.hxx>
#include <IMeshData_Model.hxx>
#include <IMeshData_Wire.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressRange.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Shape.hxx>
#include <TopoDS_TShape.hxx>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

// The mesher's own work on one face (the crossing check of its boundary, the
// first triangulation of the boundary points) grows faster than the number of
// points: measured up to 3.3e-8 s per point squared, on thin strips of a few
// thousand points and on faces with tens of thousands. This allows six times
// that and more, for slower machines.
constexpr double kQuietSecondsPerPointSquared = 2e-7;

// A step this short is covered by the watch's usual allowance; it is not
// worth a word on the pipe.
constexpr double kWorthTelling = 1.0;

// Meshing and converting one face or edge of a placed instance, with the
// progress that moves meanwhile: measured at most 0.03 s on detailed parts
// (eight million triangles for 800 faces and edges); three times that.
constexpr double kSecondsPerElement = 0.1;

// Points on the boundary of a face, as the edges' discretisation has them now.
int boundaryPoints(const IMeshData::IFaceHandle &face)
{
    int points = 0;
    for (int w = 0; w < face->WiresNb(); ++w) {
        const IMeshData::IWireHandle &wire = face->GetWire(w);
        for (int e = 0; e < wire->EdgesNb(); ++e) {
            const IMeshData::ICurveHandle &curve = wire->GetEdge(e)->GetCurve();
            if (!curve.IsNull())
                points += curve->ParametersNb();
        }
    }
    return points;
}

} // namespace

// The shape's model as the mesher's stages see it: the model itself, except
// that every face and edge a stage takes is noted as progress, and in the
// face stage each face's quiet allowance is told before the mesher starts on
// it. A stage that walks its faces and edges goes through GetFace and GetEdge.
class StepMesher::ModelView : public IMeshData_Model
{
public:
    ModelView(const Handle(IMeshData_Model) &model, StepMesher &owner, const std::vector<double> *quiet)
        : IMeshData_Model(model->GetShape()), m_model(model), m_owner(owner), m_quiet(quiet)
    {
    }

    Standard_Real GetMaxSize() const override { return m_model->GetMaxSize(); }
    Standard_Integer FacesNb() const override { return m_model->FacesNb(); }
    const IMeshData::IFaceHandle &AddFace(const TopoDS_Face &face) override { return m_model->AddFace(face); }
    const IMeshData::IFaceHandle &GetFace(const Standard_Integer index) const override
    {
        ReaderProcess::noteProgress();
        if (m_quiet && index >= 0 && size_t(index) < m_quiet->size())
            m_owner.tellQuiet((*m_quiet)[size_t(index)]);
        return m_model->GetFace(index);
    }
    Standard_Integer EdgesNb() const override { return m_model->EdgesNb(); }
    const IMeshData::IEdgeHandle &AddEdge(const TopoDS_Edge &edge) override { return m_model->AddEdge(edge); }
    const IMeshData::IEdgeHandle &GetEdge(const Standard_Integer index) const override
    {
        ReaderProcess::noteProgress();
        return m_model->GetEdge(index);
    }

private:
    Handle(IMeshData_Model) m_model;
    StepMesher &m_owner;
    const std::vector<double> *m_quiet; // per face, in the face stage only
};

// OpenCASCADE's default context, with each stage run on the model view. Every
// stage does what the default does, on the same model and parameters; the
// quiet allowances are set around the stages that need them.
class StepMesher::Context : public BRepMesh_Context
{
public:
    Context(StepMesher &owner, IMeshTools_MeshAlgoType type) : BRepMesh_Context(type), m_owner(owner) {}

    Standard_Boolean DiscretizeEdges() override
    {
        if (GetModel().IsNull() || GetEdgeDiscret().IsNull())
            return Standard_False;
        return GetEdgeDiscret()->Perform(view(), GetParameters(), Message_ProgressRange());
    }

    // The check may refine the edges of faces whose boundary crosses itself
    // and check those faces again, without touching the model: the whole
    // stage gets the faces' allowances together.
    Standard_Boolean HealModel() override
    {
        if (GetModel().IsNull())
            return Standard_False;
        if (GetModelHealer().IsNull())
            return Standard_True;
        double quiet = 0.0;
        for (double seconds : faceQuiet())
            quiet += seconds;
        m_owner.addLonger(quiet);
        m_owner.tellQuiet(quiet);
        const Standard_Boolean healed = GetModelHealer()->Perform(view(), GetParameters(), Message_ProgressRange());
        m_owner.tellQuiet(0.0);
        return healed;
    }

    Standard_Boolean PreProcessModel() override { return optionalStage(GetPreProcessor()); }

    Standard_Boolean DiscretizeFaces(const Message_ProgressRange &range) override
    {
        if (GetModel().IsNull() || GetFaceDiscret().IsNull())
            return Standard_False;
        const std::vector<double> quiet = faceQuiet();
        for (double seconds : quiet)
            m_owner.addLonger(seconds);
        const Standard_Boolean meshed = GetFaceDiscret()->Perform(view(&quiet), GetParameters(), range);
        m_owner.tellQuiet(0.0);
        return meshed;
    }

    Standard_Boolean PostProcessModel() override { return optionalStage(GetPostProcessor()); }

private:
    // A stage the context may go without.
    Standard_Boolean optionalStage(const Handle(IMeshTools_ModelAlgo) &stage)
    {
        if (GetModel().IsNull())
            return Standard_False;
        return stage.IsNull() ? Standard_True : stage->Perform(view(), GetParameters(), Message_ProgressRange());
    }

    Handle(IMeshData_Model) view(const std::vector<double> *quiet = nullptr)
    {
        return new ModelView(GetModel(), m_owner, quiet);
    }

    // Each face's quiet allowance, from its boundary as it is discretised now.
    std::vector<double> faceQuiet() const
    {
        const Handle(IMeshData_Model) &model = GetModel();
        std::vector<double> quiet(size_t(std::max(0, model->FacesNb())), 0.0);
        for (int i = 0; i < model->FacesNb(); ++i)
            quiet[size_t(i)] = quietSeconds(boundaryPoints(model->GetFace(i)));
        return quiet;
    }

    StepMesher &m_owner;
};

StepMesher::StepMesher() = default;

StepMesher::~StepMesher()
{
    tellQuiet(0.0);
    if (m_pendingLonger > 0.0)
        ReaderProcess::allowLonger(m_pendingLonger);
}

void StepMesher::mesh(const TopoDS_Shape &shape, const IMeshTools_Parameters &parameters,
                      const Message_ProgressRange &range)
{
    // However the mesher ends, the next step has the usual allowance again.
    struct Usual
    {
        StepMesher &mesher;
        ~Usual() { mesher.tellQuiet(0.0); }
    } usual{*this};
    BRepMesh_IncrementalMesh mesher;
    mesher.SetShape(shape);
    mesher.ChangeParameters() = parameters;
    mesher.Perform(new Context(*this, parameters.MeshAlgo), range);
}

namespace {

// Faces, and edges of each face, below `shape`, counted once for every place
// a shape is used. Placed instances share their part's shape, whose count is
// taken once: an assembly of thousands of instances is counted in the time
// its distinct parts take.
double elements(const TopoDS_Shape &shape, std::unordered_map<const TopoDS_TShape *, double> &counted)
{
    if (shape.ShapeType() == TopAbs_EDGE)
        return 1.0;
    if (shape.ShapeType() == TopAbs_VERTEX)
        return 0.0;
    const auto it = counted.find(shape.TShape().get());
    if (it != counted.end())
        return it->second;
    double n = shape.ShapeType() == TopAbs_FACE ? 1.0 : 0.0;
    for (TopoDS_Iterator child(shape); child.More(); child.Next())
        n += elements(child.Value(), counted);
    counted.emplace(shape.TShape().get(), n);
    return n;
}

} // namespace

double StepMesher::workSeconds(const TopoDS_Shape &shapes)
{
    if (shapes.IsNull())
        return 0.0;
    std::unordered_map<const TopoDS_TShape *, double> counted;
    return kSecondsPerElement * elements(shapes, counted);
}

double StepMesher::quietSeconds(int boundaryPoints)
{
    return kQuietSecondsPerPointSquared * double(boundaryPoints) * double(boundaryPoints);
}

void StepMesher::tellQuiet(double seconds)
{
    const double told = seconds >= kWorthTelling ? seconds : 0.0;
    if (told == m_toldQuiet)
        return;
    m_toldQuiet = told;
    ReaderProcess::allowQuiet(told);
}

void StepMesher::addLonger(double seconds)
{
    m_pendingLonger += seconds;
    if (m_pendingLonger >= kWorthTelling) {
        ReaderProcess::allowLonger(m_pendingLonger);
        m_pendingLonger = 0.0;
    }
}
