#include <gtest/gtest.h>
#include "dhcp/v4/dhcp_msg.h"
TEST(Dhcp4, Placeholder) {}
