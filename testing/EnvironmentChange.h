#pragma once

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

/// Sets environment variables (a null value unsets one) for one test and puts the old values
/// back. Programs the test starts inherit them.
class TEnvironmentChange
{
public:
    TEnvironmentChange(std::initializer_list<std::pair<const char*, const char*>> Changes)
    {
        for (const auto& [Name, Value] : Changes)
        {
            const char* Old = std::getenv(Name);
            FOld.emplace_back(Name, Old ? std::optional<std::string>(Old) : std::nullopt);
            if (Value)
                ::setenv(Name, Value, 1);
            else
                ::unsetenv(Name);
        }
    }
    TEnvironmentChange(const TEnvironmentChange&) = delete;
    TEnvironmentChange& operator=(const TEnvironmentChange&) = delete;
    ~TEnvironmentChange()
    {
        for (const auto& [Name, Value] : FOld)
        {
            if (Value)
                ::setenv(Name.c_str(), Value->c_str(), 1);
            else
                ::unsetenv(Name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> FOld;
};
