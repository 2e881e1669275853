#include "qt/shell/InitOpenCLTask.h"

InitOpenCLTask::InitOpenCLTask(MainWindow* window_) : window(window_) {}

InitOpenCLTask::~InitOpenCLTask() = default;

void InitOpenCLTask::run(size_t) {}
