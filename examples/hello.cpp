// hello: greets the caller by name and waits for a key.
#include <vududa/vududa.hpp>

int main(int argc, char** argv) {
  return vududa::RunDoor(argc, argv, "hello", "1.0", [] {
    vududa::ClearScreen();
    vududa::SetColor(vududa::colour::kYellow);
    // The caller's name is caller's text: written plain, never through WriteText.
    vududa::WritePlainLine("Hello, " + vududa::CallerName() + "!");
    vududa::SetColor(vududa::colour::kLightGray);
    vududa::WriteFormatted("You have %d minutes left on node %u.", vududa::MinutesLeft(),
                           static_cast<unsigned>(vududa::NodeNumber()));
    vududa::NewLine();
    vududa::WriteText("|11Press any key...|07");
    vududa::GetKey();
    vududa::NewLine();
  });
}
