! read_results PATH NATOM NORDER
!
! Reads a results file as the host program reads it, one formatted read per block: the energy
! record with (4D20.12), then every later block with (3D20.12), whose format starts a new record
! after each three values. The blocks are the energy record (the energy and three zeros), the
! gradient (3 NATOM values) and, for NORDER 2, the polarizability zeros (6 values), the
! dipole-derivative zeros (9 NATOM values) and the lower triangle of the Hessian, row by row
! (M (M + 1) / 2 values, M = 3 NATOM). After the last block the file must end.
!
! Prints every value read, one a line, in the order read, with 17 significant digits (the
! binary64 value exactly), for the check to compare. Exits with status 1 and a message on
! standard error when the file cannot be opened, a read fails or ends early, or a record
! follows the last block.
program read_results
  use, intrinsic :: iso_fortran_env, only: error_unit, iostat_end
  implicit none
  character(len=4096) :: path, text
  character(len=256) :: message
  integer :: natom, norder, unit, status, m
  double precision :: energy(4)
  double precision, allocatable :: gradient(:), polarizability(:), dipole(:), triangle(:)

  if (command_argument_count() /= 3) then
    write (error_unit, '(a)') 'usage: read_results PATH NATOM NORDER'
    stop 2
  end if
  call get_command_argument(1, path)
  call get_command_argument(2, text)
  read (text, *) natom
  call get_command_argument(3, text)
  read (text, *) norder
  if (natom < 1) then
    write (error_unit, '(a)') 'read_results: NATOM must be at least 1'
    stop 2
  end if
  m = 3*natom

  open (newunit=unit, file=trim(path), status='old', action='read', form='formatted', &
        access='sequential', iostat=status, iomsg=message)
  call check(status, 'open')

  read (unit, '(4D20.12)', iostat=status, iomsg=message) energy
  call check(status, 'the energy record')
  allocate (gradient(3*natom))
  read (unit, '(3D20.12)', iostat=status, iomsg=message) gradient
  call check(status, 'the gradient block')
  if (norder == 2) then
    allocate (polarizability(6), dipole(9*natom), triangle(m*(m + 1)/2))
    read (unit, '(3D20.12)', iostat=status, iomsg=message) polarizability
    call check(status, 'the polarizability zeros')
    read (unit, '(3D20.12)', iostat=status, iomsg=message) dipole
    call check(status, 'the dipole-derivative zeros')
    read (unit, '(3D20.12)', iostat=status, iomsg=message) triangle
    call check(status, 'the Hessian triangle')
  end if

  read (unit, '(a)', iostat=status) text
  if (status /= iostat_end) then
    write (error_unit, '(a)') 'read_results: a record follows the last block'
    stop 1
  end if
  close (unit)

  call put(energy)
  call put(gradient)
  if (norder == 2) then
    call put(polarizability)
    call put(dipole)
    call put(triangle)
  end if

contains

  subroutine check(status, what)
    integer, intent(in) :: status
    character(len=*), intent(in) :: what
    if (status == 0) return
    if (status == iostat_end) then
      write (error_unit, '(3a)') 'read_results: ', what, ': the file ends before it'
    else
      write (error_unit, '(4a)') 'read_results: ', what, ': ', trim(message)
    end if
    stop 1
  end subroutine check

  subroutine put(values)
    double precision, intent(in) :: values(:)
    integer :: i
    do i = 1, size(values)
      write (*, '(ES25.16E3)') values(i)
    end do
  end subroutine put

end program read_results
