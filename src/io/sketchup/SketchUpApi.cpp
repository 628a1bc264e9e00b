/*
 * Serves the SketchUp-style C reading calls from in-memory models that are registered under a file
 * path. A mutex-guarded map ties each path to a shared model. Once SUInitialize has raised the
 * init count, SUModelCreateFromFile looks up the path and wraps the model in a heap OpenModel,
 * whose shared_ptr keeps the model alive until SUModelRelease. Every other record handle is a raw
 * pointer into that model, turned back into its record by the as* casts. Strings and mesh helpers
 * are heap objects that the caller creates and releases. Each failure stores its reason in a
 * per-thread text, which lastErrorText returns.
 */
#include "io/sketchup/SketchUpApi.h"
#include "io/sketchup/SketchUpModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

namespace sketchup {
namespace {

// Built on first use as a function-local static, so it works no matter which static objects are
// initialised first. It guards both the registry and g_initCount.
std::mutex &registryMutex()
{
    static std::mutex m;
    return m;
}

// Keyed by the exact path string. A path opens a model only if it is byte-for-byte equal to the
// registered one, with no normalisation.
std::map<std::string, std::shared_ptr<const Model>> &registry()
{
    static std::map<std::string, std::shared_ptr<const Model>> r;
    return r;
}

// Per thread, so concurrent callers never see each other's reasons. Successful calls do not clear
// it, so it always holds the reason for this thread's latest failure.
thread_local std::string t_lastError;
// Changed only while registryMutex is held. SUTerminate keeps it from going below zero.
int g_initCount = 0;

// Returns the code it was given, so a caller can record the reason and return in one statement.
SUResult fail(SUResult code, const std::string &why)
{
    t_lastError = why;
    return code;
}

// An opened model: keeps the registered model alive while handles point into it.
struct OpenModel
{
    // Shared ownership: the model stays alive while this handle exists, even if it is unregistered
    // or replaced in the meantime.
    std::shared_ptr<const Model> model;
};

// One face after triangulation. vertices are the loop's corners in their original order, indices
// hold three entries per triangle pointing into vertices, and normal is the unit face normal.
struct MeshHelper
{
    std::vector<SUPoint3D> vertices;
    std::vector<size_t> indices;
    SUVector3D normal;
};

// Copies up to `len` elements of `src` into `dst`, reporting the number copied.
template<typename Out, typename Src, typename Conv>
SUResult copyOut(size_t len, Out *dst, size_t *count, const Src &src, Conv conv)
{
    // Both pointers are checked before anything is written. With len 0 the call still succeeds and
    // reports 0. Example: len 2 with 5 source items copies the first 2 and reports 2. Truncation
    // shows only when the result is compared with the matching GetNum call.
    if (!dst || !count)
        return fail(SU_RESULT_NULL_OUTPUT, "output array or count is null");
    const size_t n = std::min(len, src.size());
    for (size_t i = 0; i < n; ++i)
        dst[i] = conv(src[i]);
    *count = n;
    return SU_RESULT_OK;
}

// These casts only restore the record type the handle was made from. Each caller checks the result
// for null before use.
const OpenModel *openModel(SUModelRef m) { return static_cast<const OpenModel *>(m.ptr); }
const Material *asMaterial(SUMaterialRef r) { return static_cast<const Material *>(r.ptr); }
const ComponentDefinition *asDefinition(SUComponentDefinitionRef r)
{
    return static_cast<const ComponentDefinition *>(r.ptr);
}
const Entities *asEntities(SUEntitiesRef r) { return static_cast<const Entities *>(r.ptr); }
const Face *asFace(SUFaceRef r) { return static_cast<const Face *>(r.ptr); }
const Group *asGroup(SUGroupRef r) { return static_cast<const Group *>(r.ptr); }
const ComponentInstance *asInstance(SUComponentInstanceRef r) { return static_cast<const ComponentInstance *>(r.ptr); }
MeshHelper *asHelper(SUMeshHelperRef r) { return static_cast<MeshHelper *>(r.ptr); }
std::string *asString(SUStringRef r) { return static_cast<std::string *>(r.ptr); }

// The target must already exist (made by SUStringCreate). Its previous text is replaced entirely.
SUResult setString(SUStringRef *out, const std::string &value)
{
    if (!out || !out->ptr)
        return fail(SU_RESULT_NULL_OUTPUT, "string handle was not created");
    *asString(*out) = value;
    return SU_RESULT_OK;
}

// Produces messages of the form "invalid model handle".
SUResult nullInput(const char *what) { return fail(SU_RESULT_NULL_INPUT, std::string("invalid ") + what + " handle"); }

// Ear clipping of a simple polygon, projected onto the plane of its dominant
// normal axis. Keeps the loop's winding. Falls back to a fan for the rest when
// no ear is found (self-intersecting or degenerate input).
void triangulate(const std::vector<Point> &loop, const SUVector3D &normal, std::vector<size_t> &out)
{
    const size_t n = loop.size();
    // Picks the axis to drop as the one with the largest |normal| component; ties go to x, then y.
    // Example: normal (0,0,1) drops z, so the polygon is worked on in (x,y).
    int drop = 2;
    const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    if (ax >= ay && ax >= az)
        drop = 0;
    else if (ay >= az)
        drop = 1;
    std::vector<double> u(n), v(n);
    for (size_t i = 0; i < n; ++i) {
        const Point &p = loop[i];
        // Dropping x gives (y,z), dropping y gives (x,z), dropping z gives (x,y).
        u[i] = drop == 0 ? p.y : p.x;
        v[i] = drop == 2 ? p.y : p.z;
    }
    // Shoelace sum, equal to twice the signed area in the projected plane. Its sign feeds into
    // cross, so a convex corner is positive whichever way the projection flips the loop. A zero
    // area counts as positive.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        area += u[i] * v[j] - u[j] * v[i];
    }
    const double sign = area >= 0 ? 1.0 : -1.0;
    auto cross = [&](size_t a, size_t b, size_t c) {
        return ((u[b] - u[a]) * (v[c] - v[a]) - (v[b] - v[a]) * (u[c] - u[a])) * sign;
    };
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i)
        idx[i] = i;
    // Each successful pass removes one corner, so at most n-3 passes run. Each pass costs O(n²).
    while (idx.size() > 3) {
        bool clipped = false;
        const size_t m = idx.size();
        for (size_t k = 0; k < m; ++k) {
            const size_t a = idx[(k + m - 1) % m], b = idx[k], c = idx[(k + 1) % m];
            if (cross(a, b, c) <= 0)
                continue; // reflex or flat corner
            bool inside = false;
            for (size_t q : idx) {
                if (q == a || q == b || q == c)
                    continue;
                // The comparisons use >=, so a corner lying on the candidate triangle's edge also
                // blocks the ear.
                if (cross(a, b, q) >= 0 && cross(b, c, q) >= 0 && cross(c, a, q) >= 0) {
                    inside = true;
                    break;
                }
            }
            if (inside)
                continue;
            // Emitting a, b, c in loop order keeps the face's winding in every triangle.
            out.insert(out.end(), {a, b, c});
            // Removes the ear tip b, at position k. Its two neighbours become adjacent.
            idx.erase(idx.begin() + long(k));
            clipped = true;
            break;
        }
        // No ear was found in a full pass. The remaining corners fall through to the fan below.
        if (!clipped)
            break;
    }
    // Fans out from idx[0]. When exactly 3 indices remain, this adds the last triangle. With more
    // left, it triangulates whatever ear clipping could not.
    for (size_t k = 1; k + 1 < idx.size(); ++k)
        out.insert(out.end(), {idx[0], idx[k], idx[k + 1]});
}

} // namespace

// Column-major layout, so the diagonal sits at indices 0, 5, 10 and 15.
Transform identityTransform()
{
    Transform t{};
    t[0] = t[5] = t[10] = t[15] = 1.0;
    return t;
}

// The translation fills column 3, which is indices 12 to 14.
Transform translationTransform(double x, double y, double z)
{
    Transform t = identityTransform();
    t[12] = x;
    t[13] = y;
    t[14] = z;
    return t;
}

// faces is a vector, so the returned reference, and any face handle taken earlier, holds only
// until the next addFace reallocates it.
Face &Entities::addFace(std::vector<Point> outerLoop, const Material *frontMaterial)
{
    faces.push_back(Face{std::move(outerLoop), frontMaterial});
    return faces.back();
}

Group &Entities::addGroup(const std::string &name, const Transform &transform)
{
    // Each Group sits in its own allocation, so group addresses stay fixed when the vector grows.
    groups.push_back(std::make_unique<Group>());
    groups.back()->name = name;
    groups.back()->transform = transform;
    return *groups.back();
}

// Keeps a pointer to the definition. Definitions live in a deque, so later addDefinition calls do
// not move them.
ComponentInstance &Entities::addInstance(const ComponentDefinition &definition, const Transform &transform)
{
    instances.push_back(ComponentInstance{&definition, transform, true});
    return instances.back();
}

// hasColor stays false, so SUMaterialGetColor reports SU_RESULT_NO_DATA for this material.
Material &Model::addMaterial(const std::string &name)
{
    materials.push_back(Material{name, false, 0, 0, 0, 255});
    return materials.back();
}

// Growing the deque at its end does not move earlier materials, so faces' frontMaterial pointers
// stay valid.
Material &Model::addMaterial(const std::string &name, uint8_t red, uint8_t green, uint8_t blue)
{
    materials.push_back(Material{name, true, red, green, blue, 255});
    return materials.back();
}

ComponentDefinition &Model::addDefinition(const std::string &name, const std::string &guid)
{
    definitions.emplace_back();
    definitions.back().name = name;
    definitions.back().guid = guid;
    return definitions.back();
}

// Replaces any earlier model under this path. Models already opened keep the old one through their
// OpenModel.
void registerModel(const std::string &path, std::shared_ptr<const Model> model)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry()[path] = std::move(model);
}

// Only later opens are affected. Open handles keep their model alive.
void unregisterModel(const std::string &path)
{
    std::lock_guard<std::mutex> lock(registryMutex());
    registry().erase(path);
}

// Returns a copy of this thread's reason.
std::string lastErrorText()
{
    return t_lastError;
}

} // namespace sketchup

using namespace sketchup;

SUResult SUInitialize()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    ++g_initCount;
    return SU_RESULT_OK;
}

// The count stops at zero, so extra terminate calls do nothing. The registry is left untouched.
SUResult SUTerminate()
{
    std::lock_guard<std::mutex> lock(registryMutex());
    if (g_initCount > 0)
        --g_initCount;
    return SU_RESULT_OK;
}

SUResult SUModelCreateFromFile(SUModelRef *model, const char *path)
{
    if (!model)
        return fail(SU_RESULT_NULL_OUTPUT, "model handle pointer is null");
    if (!path)
        return fail(SU_RESULT_NULL_INPUT, "file path is null");
    // Copying the shared_ptr while the lock is held keeps the model alive after the lock is
    // released, even if another thread unregisters it.
    std::shared_ptr<const Model> found;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        if (g_initCount <= 0)
            return fail(SU_RESULT_NOT_INITIALIZED, "the SketchUp reader is not initialised");
        auto it = registry().find(path);
        if (it != registry().end())
            found = it->second;
    }
    if (found) {
        // Owned by the caller's handle until SUModelRelease deletes it.
        model->ptr = new OpenModel{std::move(found)};
        return SU_RESULT_OK;
    }
    // From here on the call always fails. The file is read only to choose the error message.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(SU_RESULT_FILE_UNREADABLE, std::string("cannot open the file '") + path + "'");
    // A SketchUp file starts with the UTF-16 text "SketchUp Model" after a 3-byte marker.
    char head[32] = {};
    in.read(head, sizeof(head));
    const std::streamsize got = in.gcount();
    static const char sig[] = "SketchUp Model";
    // The signature needs 3 + 2 × 14 = 31 bytes, since sizeof(sig) is 15 including its terminator.
    // A shorter read is not treated as a SketchUp file.
    bool isSkp = got >= 3 + 2 * std::streamsize(sizeof(sig) - 1);
    // Each character must appear at offset 3 + 2i and be followed by a zero byte, the
    // little-endian UTF-16 form of an ASCII character.
    for (size_t i = 0; isSkp && i + 1 < sizeof(sig); ++i)
        isSkp = head[3 + 2 * i] == sig[i] && head[4 + 2 * i] == 0;
    if (isSkp)
        return fail(SU_RESULT_FILE_UNREADABLE,
                    "this build has no reader for the SketchUp file format, so '" + std::string(path)
                        + "' cannot be imported; export the model from SketchUp to another format (e.g. DAE or FBX)");
    return fail(SU_RESULT_FILE_UNREADABLE, std::string("the file '") + path + "' is not a readable SketchUp model");
}

SUResult SUModelRelease(SUModelRef *model)
{
    if (!model || !model->ptr)
        return nullInput("model");
    // Drops this handle's share of the model. Entity, face and other record handles point into the
    // model and depend on it staying alive.
    delete static_cast<OpenModel *>(model->ptr);
    model->ptr = nullptr;
    return SU_RESULT_OK;
}

SUResult SUModelGetName(SUModelRef model, SUStringRef *name)
{
    if (!openModel(model))
        return nullInput("model");
    return setString(name, openModel(model)->model->name);
}

SUResult SUModelGetEntities(SUModelRef model, SUEntitiesRef *entities)
{
    if (!openModel(model))
        return nullInput("model");
    if (!entities)
        return fail(SU_RESULT_NULL_OUTPUT, "entities output is null");
    // Points into the model, so it is usable only while the model is alive.
    entities->ptr = &openModel(model)->model->entities;
    return SU_RESULT_OK;
}

SUResult SUModelGetNumMaterials(SUModelRef model, size_t *count)
{
    if (!openModel(model))
        return nullInput("model");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = openModel(model)->model->materials.size();
    return SU_RESULT_OK;
}

SUResult SUModelGetMaterials(SUModelRef model, size_t len, SUMaterialRef materials[], size_t *count)
{
    if (!openModel(model))
        return nullInput("model");
    return copyOut(len, materials, count, openModel(model)->model->materials,
                   [](const Material &m) { return SUMaterialRef{&m}; });
}

SUResult SUModelGetNumComponentDefinitions(SUModelRef model, size_t *count)
{
    if (!openModel(model))
        return nullInput("model");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = openModel(model)->model->definitions.size();
    return SU_RESULT_OK;
}

SUResult SUModelGetComponentDefinitions(SUModelRef model, size_t len, SUComponentDefinitionRef definitions[],
                                        size_t *count)
{
    if (!openModel(model))
        return nullInput("model");
    return copyOut(len, definitions, count, openModel(model)->model->definitions,
                   [](const ComponentDefinition &d) { return SUComponentDefinitionRef{&d}; });
}

SUResult SUStringCreate(SUStringRef *string)
{
    if (!string)
        return fail(SU_RESULT_NULL_OUTPUT, "string output is null");
    // Starts out empty. The caller owns it until SUStringRelease.
    string->ptr = new std::string();
    return SU_RESULT_OK;
}

SUResult SUStringRelease(SUStringRef *string)
{
    if (!string || !string->ptr)
        return nullInput("string");
    delete asString(*string);
    string->ptr = nullptr;
    return SU_RESULT_OK;
}

SUResult SUStringGetUTF8Length(SUStringRef string, size_t *length)
{
    if (!string.ptr)
        return nullInput("string");
    if (!length)
        return fail(SU_RESULT_NULL_OUTPUT, "length output is null");
    *length = asString(string)->size();
    return SU_RESULT_OK;
}

SUResult SUStringGetUTF8(SUStringRef string, size_t len, char *utf8, size_t *count)
{
    if (!string.ptr)
        return nullInput("string");
    // len 0 is refused because the terminator needs at least one byte.
    if (!utf8 || !count || len == 0)
        return fail(SU_RESULT_NULL_OUTPUT, "text buffer is null or empty");
    const std::string &s = *asString(string);
    // Example: "Wall" with len 3 copies "Wa", writes the terminator and reports 2. With len 5 it
    // copies all 4 bytes.
    const size_t n = std::min(len - 1, s.size());
    std::memcpy(utf8, s.data(), n);
    utf8[n] = '\0';
    *count = n;
    return SU_RESULT_OK;
}

SUResult SUMaterialGetName(SUMaterialRef material, SUStringRef *name)
{
    if (!asMaterial(material))
        return nullInput("material");
    return setString(name, asMaterial(material)->name);
}

SUResult SUMaterialGetColor(SUMaterialRef material, SUColor *color)
{
    const Material *m = asMaterial(material);
    if (!m)
        return nullInput("material");
    if (!color)
        return fail(SU_RESULT_NULL_OUTPUT, "colour output is null");
    // Materials made by the name-only addMaterial end up here.
    if (!m->hasColor)
        return fail(SU_RESULT_NO_DATA, "material '" + m->name + "' has no colour");
    *color = SUColor{m->red, m->green, m->blue, m->alpha};
    return SU_RESULT_OK;
}

SUResult SUComponentDefinitionGetName(SUComponentDefinitionRef definition, SUStringRef *name)
{
    if (!asDefinition(definition))
        return nullInput("component definition");
    return setString(name, asDefinition(definition)->name);
}

SUResult SUComponentDefinitionGetGuid(SUComponentDefinitionRef definition, SUStringRef *guid)
{
    if (!asDefinition(definition))
        return nullInput("component definition");
    return setString(guid, asDefinition(definition)->guid);
}

SUResult SUComponentDefinitionGetEntities(SUComponentDefinitionRef definition, SUEntitiesRef *entities)
{
    if (!asDefinition(definition))
        return nullInput("component definition");
    if (!entities)
        return fail(SU_RESULT_NULL_OUTPUT, "entities output is null");
    entities->ptr = &asDefinition(definition)->entities;
    return SU_RESULT_OK;
}

SUResult SUEntitiesGetNumFaces(SUEntitiesRef entities, size_t *count)
{
    if (!asEntities(entities))
        return nullInput("entities");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = asEntities(entities)->faces.size();
    return SU_RESULT_OK;
}

SUResult SUEntitiesGetFaces(SUEntitiesRef entities, size_t len, SUFaceRef faces[], size_t *count)
{
    if (!asEntities(entities))
        return nullInput("entities");
    return copyOut(len, faces, count, asEntities(entities)->faces, [](const Face &f) { return SUFaceRef{&f}; });
}

SUResult SUEntitiesGetNumGroups(SUEntitiesRef entities, size_t *count)
{
    if (!asEntities(entities))
        return nullInput("entities");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = asEntities(entities)->groups.size();
    return SU_RESULT_OK;
}

SUResult SUEntitiesGetGroups(SUEntitiesRef entities, size_t len, SUGroupRef groups[], size_t *count)
{
    if (!asEntities(entities))
        return nullInput("entities");
    // Hands out the raw Group pointer. The unique_ptr keeps ownership.
    return copyOut(len, groups, count, asEntities(entities)->groups,
                   [](const std::unique_ptr<Group> &g) { return SUGroupRef{g.get()}; });
}

SUResult SUEntitiesGetNumInstances(SUEntitiesRef entities, size_t *count)
{
    if (!asEntities(entities))
        return nullInput("entities");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = asEntities(entities)->instances.size();
    return SU_RESULT_OK;
}

SUResult SUEntitiesGetInstances(SUEntitiesRef entities, size_t len, SUComponentInstanceRef instances[],
                                size_t *count)
{
    if (!asEntities(entities))
        return nullInput("entities");
    return copyOut(len, instances, count, asEntities(entities)->instances,
                   [](const ComponentInstance &i) { return SUComponentInstanceRef{&i}; });
}

// The output is checked before availability, so a null output reports SU_RESULT_NULL_OUTPUT even
// when no transformation exists. The 16 values are copied unchanged, in column-major order.
static SUResult readTransform(const Transform &t, bool available, SUTransformation *out)
{
    if (!out)
        return fail(SU_RESULT_NULL_OUTPUT, "transformation output is null");
    if (!available)
        return fail(SU_RESULT_NO_DATA, "no transformation");
    for (int i = 0; i < 16; ++i)
        out->values[i] = t[size_t(i)];
    return SU_RESULT_OK;
}

SUResult SUGroupGetName(SUGroupRef group, SUStringRef *name)
{
    if (!asGroup(group))
        return nullInput("group");
    return setString(name, asGroup(group)->name);
}

SUResult SUGroupGetTransform(SUGroupRef group, SUTransformation *transform)
{
    if (!asGroup(group))
        return nullInput("group");
    return readTransform(asGroup(group)->transform, asGroup(group)->hasTransform, transform);
}

SUResult SUGroupGetEntities(SUGroupRef group, SUEntitiesRef *entities)
{
    if (!asGroup(group))
        return nullInput("group");
    if (!entities)
        return fail(SU_RESULT_NULL_OUTPUT, "entities output is null");
    entities->ptr = &asGroup(group)->entities;
    return SU_RESULT_OK;
}

SUResult SUComponentInstanceGetDefinition(SUComponentInstanceRef instance, SUComponentDefinitionRef *definition)
{
    const ComponentInstance *i = asInstance(instance);
    if (!i)
        return nullInput("component instance");
    if (!definition)
        return fail(SU_RESULT_NULL_OUTPUT, "definition output is null");
    // A default-built instance has no definition. Instances made by addInstance always have one.
    if (!i->definition)
        return fail(SU_RESULT_NO_DATA, "instance has no definition");
    definition->ptr = i->definition;
    return SU_RESULT_OK;
}

SUResult SUComponentInstanceGetTransform(SUComponentInstanceRef instance, SUTransformation *transform)
{
    if (!asInstance(instance))
        return nullInput("component instance");
    return readTransform(asInstance(instance)->transform, asInstance(instance)->hasTransform, transform);
}

SUResult SUFaceGetFrontMaterial(SUFaceRef face, SUMaterialRef *material)
{
    const Face *f = asFace(face);
    if (!f)
        return nullInput("face");
    if (!material)
        return fail(SU_RESULT_NULL_OUTPUT, "material output is null");
    if (!f->frontMaterial)
        return fail(SU_RESULT_NO_DATA, "face has no front material");
    material->ptr = f->frontMaterial;
    return SU_RESULT_OK;
}

SUResult SUMeshHelperCreate(SUMeshHelperRef *helper, SUFaceRef face)
{
    const Face *f = asFace(face);
    if (!f)
        return nullInput("face");
    if (!helper)
        return fail(SU_RESULT_NULL_OUTPUT, "mesh helper output is null");
    const std::vector<Point> &loop = f->outerLoop;
    // Rejected before anything is allocated, so nothing is leaked.
    if (loop.size() < 3)
        return fail(SU_RESULT_INVALID_INPUT, "a face needs at least three corners");
    // Newell's normal: robust for any planar polygon, concave ones included.
    double nx = 0, ny = 0, nz = 0;
    for (size_t i = 0; i < loop.size(); ++i) {
        const Point &a = loop[i];
        const Point &b = loop[(i + 1) % loop.size()];
        // Newell sums give twice the area projected on each axis plane. Example: unit square
        // (0,0,0),(1,0,0),(1,1,0),(0,1,0) gives nz = 2 and nx = ny = 0, so the normal is (0,0,1).
        nx += (a.y - b.y) * (a.z + b.z);
        ny += (a.z - b.z) * (a.x + b.x);
        nz += (a.x - b.x) * (a.y + b.y);
    }
    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // Written as !(len > 0) so a NaN length is rejected along with a zero one. Infinite lengths
    // are rejected too.
    if (!(len > 0) || !std::isfinite(len))
        return fail(SU_RESULT_INVALID_INPUT, "the face has no area");
    // Owned by the caller until SUMeshHelperRelease.
    auto *h = new MeshHelper;
    h->normal = SUVector3D{nx / len, ny / len, nz / len};
    h->vertices.reserve(loop.size());
    for (const Point &p : loop)
        h->vertices.push_back(SUPoint3D{p.x, p.y, p.z});
    // n - 2 triangles is what ear clipping yields for a simple polygon of n corners.
    h->indices.reserve(3 * (loop.size() - 2));
    // Only the relative sizes of the normal's components matter here, because they pick the
    // projection axis.
    triangulate(loop, h->normal, h->indices);
    helper->ptr = h;
    return SU_RESULT_OK;
}

SUResult SUMeshHelperRelease(SUMeshHelperRef *helper)
{
    if (!helper || !helper->ptr)
        return nullInput("mesh helper");
    delete asHelper(*helper);
    helper->ptr = nullptr;
    return SU_RESULT_OK;
}

SUResult SUMeshHelperGetNumVertices(SUMeshHelperRef helper, size_t *count)
{
    if (!asHelper(helper))
        return nullInput("mesh helper");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = asHelper(helper)->vertices.size();
    return SU_RESULT_OK;
}

SUResult SUMeshHelperGetNumTriangles(SUMeshHelperRef helper, size_t *count)
{
    if (!asHelper(helper))
        return nullInput("mesh helper");
    if (!count)
        return fail(SU_RESULT_NULL_OUTPUT, "count output is null");
    *count = asHelper(helper)->indices.size() / 3;
    return SU_RESULT_OK;
}

SUResult SUMeshHelperGetVertexIndices(SUMeshHelperRef helper, size_t len, size_t indices[], size_t *count)
{
    if (!asHelper(helper))
        return nullInput("mesh helper");
    return copyOut(len, indices, count, asHelper(helper)->indices, [](size_t i) { return i; });
}

SUResult SUMeshHelperGetVertices(SUMeshHelperRef helper, size_t len, SUPoint3D vertices[], size_t *count)
{
    if (!asHelper(helper))
        return nullInput("mesh helper");
    return copyOut(len, vertices, count, asHelper(helper)->vertices, [](const SUPoint3D &p) { return p; });
}

SUResult SUMeshHelperGetNormals(SUMeshHelperRef helper, size_t len, SUVector3D normals[], size_t *count)
{
    const MeshHelper *h = asHelper(helper);
    if (!h)
        return nullInput("mesh helper");
    if (!normals || !count)
        return fail(SU_RESULT_NULL_OUTPUT, "output array or count is null");
    // Every vertex gets the same face normal, and the count is capped at len like the other array
    // getters.
    const size_t n = std::min(len, h->vertices.size());
    for (size_t i = 0; i < n; ++i)
        normals[i] = h->normal;
    *count = n;
    return SU_RESULT_OK;
}
