#include "app/ProgramEntry.h"

#include <gtest/gtest.h>

TEST(ProgramEntry, OnlyAPreviewRequestEndsWithoutAWindow)
{
    const struct
    {
        std::vector<const char*> Args;
        bool OpensWindow;
    } Cases[] = {
        {{"marblecloud"}, true},         {{"marblecloud", ""}, true},
        {{"marblecloud", "/c"}, true},   {{"marblecloud", "-c"}, true},
        {{"marblecloud", "c"}, true},    {{"marblecloud", "/c:1234"}, true},
        {{"marblecloud", "config"}, true}, {{"marblecloud", "/S"}, true},
        {{"marblecloud", "s"}, true},    {{"marblecloud", "/X"}, true},
        {{"marblecloud", "/"}, true},    {{"marblecloud", "-"}, true},
        {{"marblecloud", "/p", "1234"}, false}, {{"marblecloud", "/P"}, false},
        {{"marblecloud", "-p"}, false},  {{"marblecloud", "p"}, false},
        {{"marblecloud", "P"}, false},   {{"marblecloud", "Preview"}, false},
        {{"marblecloud", "/c", "/p"}, true}, // the second argument never counts
    };
    for (const auto& Case : Cases)
    {
        const std::string Param = FirstParamOf(static_cast<int>(Case.Args.size()), Case.Args.data());
        EXPECT_EQ(OpensMainWindow(Param), Case.OpensWindow)
            << (Case.Args.size() > 1 ? Case.Args[1] : "(none)");
    }
    const char* Args[] = {"x", "preview\xc3\xa9"};
    EXPECT_EQ(FirstParamOf(2, Args), "PREVIEW\xc3\xa9") << "only a to z change case";
}
