// kestro set DEVICE PROPERTY VALUE
#include <cstdio>

#include "tools/KestroSession.h"
#include "tools/PropertyCodec.h"
#include "tools/ToolConsole.h"
#include "tools/ToolError.h"
#include "tools/commands/Commands.h"
#include "tools/commands/PropertyTarget.h"

namespace {

// The value printed at the end is read back from the device, not echoed from the command line, so
// it shows what the change really led to.
class SetCommand final : public Command {
public:
    void Configure(CLI::App& ioApp) override
    {
        ioApp.add_option("DEVICE", mDevice, "A device name, UID or ID, or \"in\" / \"out\"")->required();
        ioApp.add_option("PROPERTY", mProperty, "A property name or code")->required();
        ioApp.add_option("VALUE", mValue, "The new value, written as `kestro get` prints it")->required();
        // The same mTarget adds its own options here and later resolves the device with them, so
        // Configure has to run before Run.
        mTarget.Configure(ioApp);
        ioApp.add_flag("--json", mJson,
                       "Print the value read back as a JSON object {\"device\", \"property\", \"code\", \"value\"}");
        ioApp.footer("Each run of kestro has its own simulated unit, so a setting lasts for that run;\n"
                     "set prints the value read back after the change.\n\n"
                     "Examples:\n"
                     "  kestro set in data-source spdif\n"
                     "  kestro set in ssrc iaes\n"
                     "  kestro set out mute true\n"
                     "  kestro set in data-source adat --json\n"
                     "  kestro set out buffer-frame-size 2048\n"
                     "  kestro set out nominal-sample-rate 48000\n"
                     "  kestro --connectors spdif set in physical-format \"48000 Hz, 2 ch, 24-bit\"\n\n" +
                     PropertyTarget::PropertyNames());
    }

    int Run(const SessionOptions& inOptions) override
    {
        KestroSession session(inOptions);
        // The property is looked up first because resolving the target depends on it.
        PropertyCodec::Property property = PropertyCodec::Find(mProperty);
        PropertyCodec::Target target = mTarget.Resolve(session, mDevice, property);
        PropertyCodec::SetText(target, property, mValue);
        // The session settles between the write and the read-back; reading straight away could
        // still show the state before the change.
        session.Settle();
        // A data-source change publishes another stream: read from the new one.
        if (target.stream != 0) {
            // Only a target on a stream is resolved again, as its stream ID may have been
            // replaced. With a stream of zero the property isn't read from a stream, and the first
            // target still serves.
            target = mTarget.Resolve(session, mDevice, property);
        }
        if (mJson) {
            std::fputs(PropertyTarget::ValueJson(target, property).c_str(), ToolConsole::Out());
            return 0;
        }
        // Both forms read from the same target; the text form adds its own line end here.
        std::fprintf(ToolConsole::Out(), "%s\n", PropertyCodec::GetText(target, property).c_str());
        return 0;
    }

private:
    std::string mDevice;
    std::string mProperty;
    std::string mValue;
    bool mJson = false;
    PropertyTarget mTarget;
};

}  // namespace

std::unique_ptr<Command> MakeSetCommand() { return std::make_unique<SetCommand>(); }
