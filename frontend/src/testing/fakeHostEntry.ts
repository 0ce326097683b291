// Entry for the browser tests' bundle of the fake host: exposes the installer as a global.
import { installFakeHost } from "./fakeHost";

(window as unknown as { installFakeHost: typeof installFakeHost }).installFakeHost = installFakeHost;
