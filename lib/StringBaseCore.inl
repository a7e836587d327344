// Placeholder: definitions arrive with their subsystem.
#pragma once
