; The interrupts and ports that the peer's C cannot reach: INT 21h with the registers of a
; struct regs (dos.c), the BIOS tick count, timer 0, and the multitasker's time slice.
; bcc's calling convention: arguments on the stack, result in AX (DX:AX for a long); BP, SI
; and DI belong to the caller.
  .text
  export _int21
_int21:
  push bp
  mov bp,sp
  push si
  push di
  mov si,[bp+4]
  mov ax,[si]
  mov bx,[si+2]
  mov cx,[si+4]
  mov dx,[si+6]
  push si
  int $21
  pop si
  mov [si],ax
  mov [si+2],bx
  mov [si+4],cx
  mov [si+6],dx
  mov ax,#0
  jnc int21_done
  mov ax,[si]
int21_done:
  pop di
  pop si
  pop bp
  ret

; The BIOS tick count since midnight in DX:AX; midnight passed since the last call in CL.
  export _bios_ticks
_bios_ticks:
  push bp
  push si
  push di
  xor ah,ah
  int $1A
  mov ax,dx
  mov dx,cx
  pop di
  pop si
  pop bp
  ret

; Latches timer 0 and returns its count in AX.
  export _timer_count
_timer_count:
  pushf
  cli
  mov al,#0
  out $43,al
  in al,$40
  mov ah,al
  in al,$40
  xchg ah,al
  popf
  ret

; Timer 0 as a rate generator with the divisor the BIOS uses (65536): the same 18.2 ticks a second,
; but a count that runs down steadily from 65535 to 0 within each tick.
  export _timer_rate_mode
_timer_rate_mode:
  pushf
  cli
  mov al,#$34
  out $43,al
  mov al,#0
  out $40,al
  out $40,al
  popf
  ret

  export _release_slice
_release_slice:
  push bp
  push si
  push di
  mov ax,#$1680
  int $2F
  pop di
  pop si
  pop bp
  ret
