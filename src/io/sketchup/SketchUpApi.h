#pragma once
// Our own stand-in for the SketchUp reading calls the SketchUp importer uses.
//
// The vendor's reader is not available on this platform, so this layer serves
// models that were built in memory (see SketchUpModel.h) and registered under a
// file path; every other file, a real ".skp" included, fails to open with a
// readable reason (sketchup::lastErrorText()).
//
// Conventions of every call: the result is 0 (SU_RESULT_OK) on success and a
// non-zero SUResult otherwise; output arguments are left untouched on failure;
// array getters fill at most `len` elements and report how many they wrote.
// Handles are non-owning views into the opened model and stay valid until the
// model handle is released; strings and mesh helpers are owned by the caller
// and must be released with their release call.

#include <cstddef>
#include <cstdint>

enum SUResult {
    SU_RESULT_OK = 0,
    SU_RESULT_NULL_INPUT,      // an input handle is invalid
    SU_RESULT_NULL_OUTPUT,     // an output pointer is null
    SU_RESULT_INVALID_INPUT,   // e.g. a face that cannot be triangulated
    SU_RESULT_NO_DATA,         // the asked-for value does not exist (no colour, no material)
    SU_RESULT_FILE_UNREADABLE, // the file cannot be opened as a model
    SU_RESULT_NOT_INITIALIZED, // SUInitialize was not called
};

struct SUModelRef { void *ptr = nullptr; };
struct SUStringRef { void *ptr = nullptr; };
struct SUMaterialRef { const void *ptr = nullptr; };
struct SUComponentDefinitionRef { const void *ptr = nullptr; };
struct SUEntitiesRef { const void *ptr = nullptr; };
struct SUFaceRef { const void *ptr = nullptr; };
struct SUGroupRef { const void *ptr = nullptr; };
struct SUComponentInstanceRef { const void *ptr = nullptr; };
struct SUMeshHelperRef { void *ptr = nullptr; };

struct SUColor
{
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
};

// 4x4 matrix in column-major order: element (row r, column c) is values[4c + r];
// the translation lies in values 12 to 14.
struct SUTransformation
{
    double values[16];
};

struct SUPoint3D { double x = 0, y = 0, z = 0; };
struct SUVector3D { double x = 0, y = 0, z = 0; };

// Library life cycle: calls are counted, so nested initialise/terminate pairs work.
SUResult SUInitialize();
SUResult SUTerminate();

// Opens the model registered under `path` (UTF-8). Unregistered files fail with
// SU_RESULT_FILE_UNREADABLE and a reason in sketchup::lastErrorText().
SUResult SUModelCreateFromFile(SUModelRef *model, const char *path);
// Releases the model handle and resets it.
SUResult SUModelRelease(SUModelRef *model);
SUResult SUModelGetName(SUModelRef model, SUStringRef *name);
SUResult SUModelGetEntities(SUModelRef model, SUEntitiesRef *entities);
SUResult SUModelGetNumMaterials(SUModelRef model, size_t *count);
SUResult SUModelGetMaterials(SUModelRef model, size_t len, SUMaterialRef materials[], size_t *count);
SUResult SUModelGetNumComponentDefinitions(SUModelRef model, size_t *count);
SUResult SUModelGetComponentDefinitions(SUModelRef model, size_t len, SUComponentDefinitionRef definitions[],
                                        size_t *count);

// Strings: create an empty one, let a getter fill it, read it, release it.
SUResult SUStringCreate(SUStringRef *string);
SUResult SUStringRelease(SUStringRef *string);
// Length in bytes, without the terminating zero.
SUResult SUStringGetUTF8Length(SUStringRef string, size_t *length);
// Copies at most len - 1 bytes and a terminating zero; `count` receives the bytes copied.
SUResult SUStringGetUTF8(SUStringRef string, size_t len, char *utf8, size_t *count);

SUResult SUMaterialGetName(SUMaterialRef material, SUStringRef *name);
// SU_RESULT_NO_DATA when the material has no colour (a texture-only material).
SUResult SUMaterialGetColor(SUMaterialRef material, SUColor *color);

SUResult SUComponentDefinitionGetName(SUComponentDefinitionRef definition, SUStringRef *name);
SUResult SUComponentDefinitionGetGuid(SUComponentDefinitionRef definition, SUStringRef *guid);
SUResult SUComponentDefinitionGetEntities(SUComponentDefinitionRef definition, SUEntitiesRef *entities);

SUResult SUEntitiesGetNumFaces(SUEntitiesRef entities, size_t *count);
SUResult SUEntitiesGetFaces(SUEntitiesRef entities, size_t len, SUFaceRef faces[], size_t *count);
SUResult SUEntitiesGetNumGroups(SUEntitiesRef entities, size_t *count);
SUResult SUEntitiesGetGroups(SUEntitiesRef entities, size_t len, SUGroupRef groups[], size_t *count);
SUResult SUEntitiesGetNumInstances(SUEntitiesRef entities, size_t *count);
SUResult SUEntitiesGetInstances(SUEntitiesRef entities, size_t len, SUComponentInstanceRef instances[],
                                size_t *count);

SUResult SUGroupGetName(SUGroupRef group, SUStringRef *name);
// SU_RESULT_NO_DATA when the group carries no readable transformation.
SUResult SUGroupGetTransform(SUGroupRef group, SUTransformation *transform);
SUResult SUGroupGetEntities(SUGroupRef group, SUEntitiesRef *entities);

SUResult SUComponentInstanceGetDefinition(SUComponentInstanceRef instance, SUComponentDefinitionRef *definition);
// SU_RESULT_NO_DATA when the instance carries no readable transformation.
SUResult SUComponentInstanceGetTransform(SUComponentInstanceRef instance, SUTransformation *transform);

// SU_RESULT_NO_DATA when the face has no front material.
SUResult SUFaceGetFrontMaterial(SUFaceRef face, SUMaterialRef *material);

// Triangulates one face (its outer loop, by ear clipping in the face's plane).
// SU_RESULT_INVALID_INPUT for a face of fewer than three corners.
SUResult SUMeshHelperCreate(SUMeshHelperRef *helper, SUFaceRef face);
SUResult SUMeshHelperRelease(SUMeshHelperRef *helper);
SUResult SUMeshHelperGetNumVertices(SUMeshHelperRef helper, size_t *count);
SUResult SUMeshHelperGetNumTriangles(SUMeshHelperRef helper, size_t *count);
// Three vertex indices per triangle.
SUResult SUMeshHelperGetVertexIndices(SUMeshHelperRef helper, size_t len, size_t indices[], size_t *count);
SUResult SUMeshHelperGetVertices(SUMeshHelperRef helper, size_t len, SUPoint3D vertices[], size_t *count);
// One normal per vertex (the face's normal).
SUResult SUMeshHelperGetNormals(SUMeshHelperRef helper, size_t len, SUVector3D normals[], size_t *count);
