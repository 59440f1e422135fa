#include <iostream>

#include "headless/headless_shell.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    tavrino::HeadlessShell shell(std::cin, stdout);
    return tavrino::run(shell);
}
