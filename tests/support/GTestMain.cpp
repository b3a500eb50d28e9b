#include <clocale>
#include <cstdlib>
#include <locale>

#include <gtest/gtest.h>

// When RECOMP_TEST_USER_LOCALE is set, the test process adopts the environment's locale
// first, as a locale-aware host program would, so the tests show that nothing the
// translator prints or parses depends on it.
int main(int argc, char** argv) {
    if (std::getenv("RECOMP_TEST_USER_LOCALE") != nullptr) {
        std::setlocale(LC_ALL, "");
        try {
            std::locale::global(std::locale(""));
        } catch (const std::exception&) {
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
