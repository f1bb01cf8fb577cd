#pragma once

#include <string>
#include <typeinfo>

namespace morvanta::testing {

// The what() of the `E` that `action` throws, or a text saying what happened instead,
// so a test can compare the exact message in one EXPECT_EQ.
template <typename E, typename F>
std::string thrownMessage(F&& action) {
    try {
        action();
    } catch (const E& error) {
        return error.what();
    } catch (const std::exception& other) {
        return std::string("<unexpected ") + typeid(other).name() + ": " + other.what() + ">";
    } catch (...) {
        return "<unexpected non-standard exception>";
    }
    return "<nothing thrown>";
}

}  // namespace morvanta::testing
