// Finding a QEMU machine's own QMP sockets on its command line.
#include "Platform/linux/QemuCommandLine.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

using Paths = std::vector<std::string>;

// Turns literals into owned strings so a whole argument vector can be compared at once. Each
// literal ends at its first zero byte, so an argument may be empty but can't hold a zero.
std::vector<std::string> args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

} // namespace

TEST(QemuCommandLine, SplitsTheKernelsZeroTerminatedArguments) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded zeros; as a plain C string the input would end after "qemu".
    // The final zero closes the last argument and must not add an empty fourth one.
    EXPECT_EQ(splitCommandLine("qemu\0-qmp\0unix:q.sock\0"s), args({"qemu", "-qmp", "unix:q.sock"}));
    // Two zeros in a row enclose an empty argument, which is kept so that later arguments hold
    // their positions.
    EXPECT_EQ(splitCommandLine("qemu\0\0-m\0"s), args({"qemu", "", "-m"}));
    // A last argument that lacks its zero is still returned.
    EXPECT_EQ(splitCommandLine("no-terminator"s), args({"no-terminator"}));
    // Empty input gives no arguments at all, not one empty argument.
    EXPECT_TRUE(splitCommandLine("").empty());
}

TEST(QemuCommandLine, QmpSocketsOfEachForm) {
    struct Case {
        // Printed when the row fails, since the loop has no other way to name it.
        const char* what;
        std::vector<std::string> arguments;
        // Expected paths in the order they are returned; {} means the command line yields none.
        Paths paths;
    };
    const Case cases[] = {
        {"-qmp with server options",
         args({"qemu", "-m", "512", "-qmp", "unix:/run/vm/q.sock,server=on,wait=off"}),
         {"/run/vm/q.sock"}},
        {"old-style flags and a relative path", args({"qemu", "-qmp", "unix:q.sock,server,nowait"}), {"q.sock"}},
        {"double dash, pretty", args({"qemu", "--qmp-pretty", "unix:/tmp/p.sock"}), {"/tmp/p.sock"}},
        {"a doubled comma is a comma of the path",
         args({"qemu", "-qmp", "unix:/tmp/a,,b.sock,server"}),
         {"/tmp/a,b.sock"}},
        {"chardev used by a control monitor",
         args({"qemu", "-chardev", "socket,id=qmp0,path=/tmp/c.sock,server=on,wait=off", "-mon",
               "chardev=qmp0,mode=control,pretty=on"}),
         {"/tmp/c.sock"}},
        {"monitor before its chardev, backend= form",
         args({"qemu", "-mon", "mode=control,chardev=m", "-chardev", "backend=socket,path=rel/m.sock,id=m,server=on"}),
         {"rel/m.sock"}},
        {"human monitor is not QMP",
         args({"qemu", "-chardev", "socket,id=h,path=/tmp/h.sock,server=on", "-mon", "chardev=h,mode=readline"}),
         {}},
        {"-mon without a mode is the human monitor",
         args({"qemu", "-chardev", "socket,id=h,path=/tmp/h.sock,server=on", "-mon", "chardev=h"}),
         {}},
        {"a chardev no monitor uses", args({"qemu", "-chardev", "socket,id=serial0,path=/tmp/s.sock,server=on"}), {}},
        {"socket passed as a descriptor",
         args({"qemu", "-chardev", "socket,id=m,fd=31,server=on,wait=off", "-mon", "chardev=m,mode=control"}),
         {}},
        {"abstract sockets", args({"qemu", "-qmp", "unix:qmp,abstract=on,server=on"}), {}},
        {"libvirt's own monitor is never ours",
         args({"qemu", "-chardev", "socket,id=charmonitor,path=/var/lib/libvirt/qemu/d/monitor.sock,server=on", "-mon",
               "chardev=charmonitor,id=monitor,mode=control"}),
         {}},
        {"tcp and stdio monitors", args({"qemu", "-qmp", "tcp:localhost:4444,server", "-qmp", "stdio"}), {}},
        {"option without its value", args({"qemu", "-qmp"}), {}},
        {"several, -qmp first",
         args({"qemu", "-chardev", "socket,id=c,path=/b.sock", "-mon", "chardev=c,mode=control", "-qmp",
               "unix:/a.sock"}),
         {"/a.sock", "/b.sock"}},
    };
    // Whole vectors are compared, so order counts: in the last row /a.sock from -qmp comes before
    // /b.sock, although the chardev stands earlier on the command line.
    for (const Case& c : cases) EXPECT_EQ(qmpSocketPaths(c.arguments), c.paths) << c.what;
}
