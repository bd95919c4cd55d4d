// SorvanelPrompt: shows the agent's pending question and sends back the
// user's answer.
#include <QtQml/qqmlextensionplugin.h>

#include "prompt/message_loop.h"

Q_IMPORT_QML_PLUGIN(Sorvanel_PromptPlugin)
Q_IMPORT_QML_PLUGIN(Sorvanel_ComponentsPlugin)

int main(int argc, char** argv) { return sorvanel_prompt::app::prompt_main(argc, argv); }
