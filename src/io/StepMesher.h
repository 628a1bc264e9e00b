#pragma once
// StepMesher: tessellates the shapes of a STEP document exactly as
// BRepMesh_IncrementalMesh does, and keeps the watch of a reading child
// (ReaderProcess) informed while it works.
//
// OpenCASCADE's mesher works through a shape in stages (edges, a check of
// every face's boundary for crossings, faces, storing), but only the face
// stage reports through a progress range, and that only between faces. The
// other stages say nothing, and for a detailed part they can take seconds.
// Here every stage sees the shape's model through a view that notes
// each face and edge it takes in turn as progress. What goes on inside one
// face cannot be seen; its length follows the number of points on the face's
// boundary, so before such a step the watch is told how long the step may be
// quiet (ReaderProcess::allowQuiet), and the read as a whole gets that time on
// top (ReaderProcess::allowLonger). Outside a reading child all of this costs
// next to nothing and changes nothing.

class Message_ProgressRange;
class TopoDS_Shape;
struct IMeshTools_Parameters;

class StepMesher
{
public:
    StepMesher();
    ~StepMesher();
    StepMesher(const StepMesher &) = delete;
    StepMesher &operator=(const StepMesher &) = delete;

    // Tessellates `shape` in place; the triangulations are those of
    // BRepMesh_IncrementalMesh(shape, parameters, range). Sequential meshing
    // only (parameters.InParallel false): the notes come from one thread.
    // OpenCASCADE's failures are thrown on as Standard_Failure.
    void mesh(const TopoDS_Shape &shape, const IMeshTools_Parameters &parameters, const Message_ProgressRange &range);

    // Processor seconds a read may spend on meshing and converting `shapes`
    // beyond its allowance by size: a share per face and per edge, counted for
    // every placed instance. Used once the document is transferred.
    static double workSeconds(const TopoDS_Shape &shapes);

    // How long a face with this many points on its boundary may be worked on
    // without a word, in processor seconds.
    static double quietSeconds(int boundaryPoints);

private:
    class Context;
    class ModelView;
    // The quiet allowance the watch was told last, and time for the whole read
    // not yet passed on (small amounts are gathered first).
    double m_toldQuiet = 0.0;
    double m_pendingLonger = 0.0;
    void tellQuiet(double seconds);
    void addLonger(double seconds);
};
