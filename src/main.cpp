#include "app/shell/TessaryEntry.h"

int main(int argc, char** argv)
{
    return tessary::TessaryEntry::main(argc, argv);
}
