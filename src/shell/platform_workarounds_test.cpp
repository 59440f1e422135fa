// The GPU probe that picks the page's compositing, on made-up device trees.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "shell/platform_workarounds.hpp"

namespace tavrino::shell {
namespace {

namespace fs = std::filesystem;

// A root with /dev/dri and /sys/class/drm as given; removed afterwards.
class FakeRoot {
public:
    FakeRoot() {
        char tmpl[] = "/tmp/tavrino-gpu-XXXXXX";
        root_ = mkdtemp(tmpl);
    }
    ~FakeRoot() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // A render or card node; `driver`, when given, is the sysfs driver it is bound to.
    void node(const std::string& name, std::optional<std::string> driver = std::nullopt, bool readable = true) {
        fs::create_directories(root_ / "dev/dri");
        fs::path p = root_ / "dev/dri" / name;
        std::ofstream(p).put('x');
        if (!readable) fs::permissions(p, fs::perms::none);
        if (driver) {
            fs::path dev = root_ / "sys/class/drm" / name / "device";
            fs::create_directories(dev);
            fs::create_directories(root_ / "drivers" / *driver);
            fs::create_directory_symlink(root_ / "drivers" / *driver, dev / "driver");
        }
    }
    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

// Sets or clears a variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UsableGpu, ARenderNodeOfARealDeviceOnly) {
    ScopedEnv a("LIBGL_ALWAYS_SOFTWARE", nullptr), b("GALLIUM_DRIVER", nullptr);
    struct Case {
        const char* what;
        void (*build)(FakeRoot&);
        bool usable;
    };
    const Case cases[] = {
        {"no /dev/dri at all", [](FakeRoot&) {}, false},
        {"a card node but no render node", [](FakeRoot& r) { r.node("card0", "i915"); }, false},
        {"a render node of a real driver", [](FakeRoot& r) { r.node("renderD128", "amdgpu"); }, true},
        {"a render node without a sysfs entry", [](FakeRoot& r) { r.node("renderD128"); }, true},
        {"only a virtual GEM device", [](FakeRoot& r) { r.node("renderD128", "vgem"); }, false},
        {"a virtual and a real device",
         [](FakeRoot& r) {
             r.node("renderD128", "vkms");
             r.node("renderD129", "nouveau");
         },
         true},
    };
    for (const auto& c : cases) {
        FakeRoot root;
        c.build(root);
        EXPECT_EQ(has_usable_gpu(root.path()), c.usable) << c.what;
    }
}

TEST(UsableGpu, ANodeThisUserMayNotOpenIsNoGpu) {
    if (geteuid() == 0) GTEST_SKIP() << "root opens any node";
    ScopedEnv a("LIBGL_ALWAYS_SOFTWARE", nullptr), b("GALLIUM_DRIVER", nullptr);
    FakeRoot root;
    root.node("renderD128", "i915", /*readable=*/false);
    EXPECT_FALSE(has_usable_gpu(root.path()));
}

TEST(UsableGpu, MesaToldToRenderInSoftware) {
    FakeRoot root;
    root.node("renderD128", "i915");
    struct Case {
        const char* always;
        const char* gallium;
        bool usable;
    };
    const Case cases[] = {
        {nullptr, nullptr, true}, {"1", nullptr, false},         {"true", nullptr, false},
        {"0", nullptr, true},     {nullptr, "llvmpipe", false}, {nullptr, "softpipe", false},
        {nullptr, "iris", true},
    };
    for (const auto& c : cases) {
        ScopedEnv a("LIBGL_ALWAYS_SOFTWARE", c.always), b("GALLIUM_DRIVER", c.gallium);
        EXPECT_EQ(has_usable_gpu(root.path()), c.usable)
            << (c.always ? c.always : "-") << " " << (c.gallium ? c.gallium : "-");
    }
}

}  // namespace
}  // namespace tavrino::shell
