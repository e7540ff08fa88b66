// POSIX only: the window starts without the client library (dlopen's
// RTLD_NOLOAD tells whether a library is loaded).
#include "app/tform1.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

// libpq is opened at the first connect: a machine without it still starts the tool.
TEST(ProgramStart, TheWindowOpensWithoutTheClientLibrary)
{
    TForm1 form;
    form.show();
    for (const char* name : {"libpq.so.5", "libpq.so"})
        EXPECT_EQ(dlopen(name, RTLD_NOW | RTLD_NOLOAD), nullptr) << name << " was loaded";
}
