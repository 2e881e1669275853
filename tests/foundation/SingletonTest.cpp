#include "foundation/Singleton.h"

#include <gtest/gtest.h>

namespace
{

class Service : public Singleton<Service>
{
public:
    int value = 0;
};

class OtherService : public Singleton<OtherService>
{
};

} // namespace

TEST(SingletonTest, TheOwnerPublishesAndClearsTheOneInstance)
{
    EXPECT_EQ(Service::getInstance(), nullptr);
    {
        Service owned;
        owned.value = 5;
        Service::setInstance(&owned);
        ASSERT_EQ(Service::getInstance(), &owned);
        EXPECT_EQ(Service::getInstance()->value, 5);
        // Each service type has its own pointer.
        EXPECT_EQ(OtherService::getInstance(), nullptr);

        // A second object replaces the first only when its owner says so.
        Service second;
        EXPECT_EQ(Service::getInstance(), &owned);
        Service::setInstance(&second);
        EXPECT_EQ(Service::getInstance(), &second);
        Service::clearInstance();
        EXPECT_EQ(Service::getInstance(), nullptr);
    }
    EXPECT_EQ(Service::getInstance(), nullptr);
}
