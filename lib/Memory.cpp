// placeholder
namespace ka { namespace tov { int memoryPlaceholder() { return 0; } } }
