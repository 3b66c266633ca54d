// The data windows' places in KV.INI: the key of a table, what is read back
// as a place, and what is not.
#include <gtest/gtest.h>

#include "kv_test_support.h"
#include "platform/ini_file.h"
#include "windows/window_places.h"

namespace kv::app {
namespace {

class WindowPlacesTest : public kvtest::EngineTest {};

TEST_F(WindowPlacesTest, KeysAndKeptPlaces) {
    EXPECT_EQ(window_place_key("/home/ann/korvane/", "customer"), "/home/ann/korvane/CUSTOMER");
    EXPECT_EQ(window_place_key("/data", "ORDERS  "), "/data/ORDERS");
    EXPECT_EQ(window_place_key("/a=b", "T"), "");  // no key of the settings file
    EXPECT_EQ(window_place_key("/data", "        "), "");

    IniFile ini(path("KV.INI"));
    keep_window_place(ini, "/data/T", {-20, 35, 640, 400});
    ASSERT_TRUE(ini.save());
    const IniFile saved(path("KV.INI"));
    EXPECT_EQ(saved.get(kWindowPlacesSection, "/data/T", ""), "-20,35,640,400");
    EXPECT_EQ(saved_window_place(saved, "/data/T"), (WindowPlace{-20, 35, 640, 400}));
    EXPECT_EQ(saved_window_place(saved, "/data/OTHER"), std::nullopt);
    EXPECT_TRUE(saved.korvane_settings());

    // What another hand wrote into the file and is no place.
    const char *const unsound[] = {"10,20,300", "10,20,0,200", "10,20,300,-5", "a,b,c,d",
                                   "10,20,300,200x", "10,20,99999999,200", ""};
    for (const char *value : unsound) {
        ini.set(kWindowPlacesSection, "/data/T", value);
        EXPECT_EQ(saved_window_place(ini, "/data/T"), std::nullopt) << value;
    }
}

}  // namespace
}  // namespace kv::app
