#include <QCoreApplication>
#include <gtest/gtest.h>

// Qt's text and locale services expect an application object.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
