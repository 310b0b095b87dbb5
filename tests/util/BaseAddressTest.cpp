#include "util/BaseAddress.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace velquor::detail {
namespace {

struct AddressCase {
    std::string address;
    std::optional<std::string> problem; // nullopt: accepted
};

class BaseAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(BaseAddressTest, AcceptsOnlyHttpsDirectoriesWithoutExtras) {
    EXPECT_EQ(BaseAddress::problem(GetParam().address), GetParam().problem) << GetParam().address;
}

const std::string kNotHttps = "the address is not an https address";
const std::string kNoSlash = "the address does not end in \"/\"";
const std::string kExtras = "the address has a query or a fragment";

INSTANTIATE_TEST_SUITE_P(
    Addresses, BaseAddressTest,
    ::testing::Values(
        AddressCase{"https://api.example/", std::nullopt},
        AddressCase{"HTTPS://api.example:8443/v1/a/../b/", std::nullopt},
        AddressCase{"https://127.0.0.1:8443/", std::nullopt},
        AddressCase{"https://[::1]:8443/", std::nullopt}, AddressCase{"http://api.example/", kNotHttps},
        AddressCase{"ftp://api.example/", kNotHttps}, AddressCase{"https://api.example", kNoSlash},
        AddressCase{"https://api.example/v1", kNoSlash}, AddressCase{"", kNoSlash},
        AddressCase{"https://api.example/?a=1/", kExtras}, AddressCase{"https://api.example/#f/", kExtras},
        AddressCase{"https://api.example/?", kExtras},
        AddressCase{"https://user@api.example/", "the address has user information"},
        AddressCase{"https://user:secret@api.example/", "the address has user information"},
        AddressCase{"api.example/", "the address is not an absolute address"},
        AddressCase{"https:///", "the address is not an absolute address"},
        AddressCase{"https://api example/", "the address is not an absolute address"}));

} // namespace
} // namespace velquor::detail
