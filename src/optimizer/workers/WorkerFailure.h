#pragma once
// Why a worker left a mesh as it came. The workers log their failures and go on
// (a range of meshes must not stop at one bad record); a caller that runs one
// itself reads this to tell memory that ran out from a mesh that could not be
// worked on.

#include <exception>
#include <new>

enum class WorkerFailure {
    None,        // the last run worked on every mesh
    OutOfMemory, // an allocation failed
    Other        // a damaged record, or any other fault
};

// The failure an exception caught by a worker stands for.
inline WorkerFailure workerFailureOf(const std::exception &e)
{
    return dynamic_cast<const std::bad_alloc *>(&e) ? WorkerFailure::OutOfMemory : WorkerFailure::Other;
}
