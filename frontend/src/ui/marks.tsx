// The maker's logo, the managed app's brand mark and the status ring.
import logo from "../assets/logo-ilvo.png";
import { Icon, type IconName } from "./icons";
import "./marks.css";

// `drag` marks the logo as a part of the title bar that moves the window.
export function Logo({ className, drag = false }: { className?: string; drag?: boolean }) {
  return (
    <img
      className={className}
      src={logo}
      alt=""
      aria-hidden="true"
      draggable={false}
      data-app-drag={drag ? "" : undefined}
    />
  );
}

export function MorvaMark({ className }: { className?: string }) {
  return (
    <svg className={className} viewBox="0 0 24 24" fill="currentColor" fillRule="evenodd" aria-hidden="true" focusable="false">
      <path d="M12 2a10 10 0 1 0 0 20 10 10 0 1 0 0-20zM6.8 16.6V7.6l5.2 5 5.2-5v9h-2.3v-3.9L12 15.5l-2.9-2.8v3.9z" />
    </svg>
  );
}

export type RingVariant = "accent" | "amber" | "danger" | "success" | "muted";

export function StatusRing({
  icon,
  variant = "accent",
  spin = false,
  className,
}: {
  icon: IconName;
  variant?: RingVariant;
  spin?: boolean;
  className?: string;
}) {
  const classes = ["ring", variant === "accent" ? null : variant, spin ? "spin" : null, className].filter(Boolean);
  return (
    <div className={classes.join(" ")}>
      <Icon name={icon} />
    </div>
  );
}
