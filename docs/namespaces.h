// The Velk library: every public name of the headers under <velk/...>.
namespace velk {
}
