// The settings screen as far as this build has one: the administration section for owners and
// admins. The full settings screen mounts the same section in its own list.
import type { FrameStatus } from "../frame/Frame";
import { AdminSection } from "./AdminSection";

export const isAdminRole = (role?: string) => role === "owner" || role === "admin";

export function AdminSettings({ status }: { status?: FrameStatus }) {
  const admin = isAdminRole(status?.role);
  return (
    <div className="settings-screen">
      <h2>Настройки</h2>
      {admin && status && (
        <section className="settings-section" aria-labelledby="settings-admin">
          <h3 id="settings-admin">Администрирование</h3>
          <AdminSection status={status} />
        </section>
      )}
    </div>
  );
}
