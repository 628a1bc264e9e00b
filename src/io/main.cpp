// The model reader program: started by Orvantile for every model file it reads,
// so that a reader that crashes, loops or exhausts memory ends this process and
// not the program. It reads the file as the program would and hands the records
// back (ReaderProcess).

#include "io/ModelLoader.h"
#include "io/ReaderProcess.h"

int main(int argc, char **argv)
{
    return ReaderProcess::serve(argc, argv, &ModelLoader::serveRequest, ModelLoader::buildStamp());
}
